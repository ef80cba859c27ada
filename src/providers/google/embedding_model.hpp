// The Gemini API's embedding model: one text goes to ":embedContent", any
// other number of texts to ":batchEmbedContents", always in one request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/media/media_models.hpp"
#include "providers/common/endpoint.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::google {

struct GoogleEmbeddingRequest {
  std::string method;  // "embedContent" or "batchEmbedContents"
  core::Json body;
};
GoogleEmbeddingRequest google_embedding_request(std::string_view model_id, const core::EmbeddingCallOptions& options);

// What of the call's "google" options is not sent.
std::vector<core::Warning> google_embedding_warnings(const core::EmbeddingCallOptions& options);

// The vectors of an answer: exactly one for the single-text form; one per
// element of "embeddings" for the batch form. Throws InvalidResponseData for
// a vector whose "values" is no array of numbers within the float range.
std::vector<std::vector<float>> read_google_embeddings(const core::Json& answer, bool single);

// The result of an answer body; throws CoreError.
core::EmbeddingResult google_embedding_result(std::string_view body, transport::HeaderMap headers, bool single);

// `endpoint` holds the key, the base URL, the retry policy and extra headers.
core::EmbeddingModelPtr new_google_embedding_model(common::Endpoint endpoint, std::string model_id);

}  // namespace drelvo::providers::google
