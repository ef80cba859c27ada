// The Cohere embedding model: every text of a call in one "/embed" request
// asking for float vectors. Not here: chat (model.*) and reranking.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/media/media_models.hpp"
#include "providers/cohere/settings.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::cohere {

// The "/embed" body, members in the service's documented order.
core::Json cohere_embedding_body(std::string_view model_id, const core::EmbeddingCallOptions& options);

// What of the call's "cohere" options is not sent.
std::vector<core::Warning> cohere_embedding_warnings(const core::EmbeddingCallOptions& options);

// One vector per element, in order; throws InvalidResponseData for an
// element that is no array of numbers within the float range.
std::vector<std::vector<float>> collect_cohere_embedding_vectors(const core::Json& elements);

// The result of an answer body: its "embeddings"."float" vectors and billed
// input tokens (0 when not given); throws CoreError.
core::EmbeddingResult cohere_embedding_result(std::string_view body, transport::HeaderMap headers);

core::EmbeddingModelPtr new_cohere_embedding_model(CohereModelSettings settings);

}  // namespace drelvo::providers::cohere
