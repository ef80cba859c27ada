// The Cohere embedding model: every text of a call in one "/embed" request
// asking for float vectors. Not here: chat (model.*) and reranking.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/media/media_models.hpp"
#include "providers/cohere/settings.hpp"

namespace drelvo::providers::cohere {

// The "/embed" body, members in the service's documented order.
core::Json cohere_embedding_body(std::string_view model_id, const core::EmbeddingCallOptions& options);

// One vector per element, in order: an array's numbers, or an empty vector
// for any other element, so that vector i stays the one of text i.
std::vector<std::vector<float>> collect_cohere_embedding_vectors(const core::Json& elements);

core::EmbeddingModelPtr new_cohere_embedding_model(CohereModelSettings settings);

}  // namespace drelvo::providers::cohere
