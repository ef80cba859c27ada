// The OpenAI embedding model: all texts of a call in one POST to
// "/embeddings", each vector read as a JSON number array or as base64 text
// of little-endian floats.
#pragma once

#include <optional>
#include <vector>

#include "core/media/media_models.hpp"
#include "providers/openai/config.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::openai {

class OpenAIEmbeddingModel final : public core::EmbeddingModelV4 {
 public:
  explicit OpenAIEmbeddingModel(OpenAIModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return settings_.config.provider; }
  std::string_view model_id() const override { return settings_.model_id; }
  std::optional<std::uint32_t> max_embeddings_per_call() const override { return 2048; }
  bool supports_parallel_calls() const override { return true; }
  boost::asio::awaitable<core::EmbeddingResult> do_embed(const core::EmbeddingCallOptions& options) const override;

 private:
  OpenAIModelSettings settings_;
};

// The request body of a call.
core::Json openai_embedding_body(std::string_view model_id, const core::EmbeddingCallOptions& options);
// What of the call's "openai" options is not sent: unknown members and
// values of the wrong type.
std::vector<core::Warning> openai_embedding_warnings(const core::EmbeddingCallOptions& options);
// The result of an answer body, the vectors in the order of their "index"
// (their place in "data" when they have none). Throws CoreError: JsonParse
// for a body that is not JSON, InvalidResponseData for an element of "data"
// whose "embedding" cannot be decoded (leaving it out would pair later
// vectors with the wrong texts) or whose index is outside the list or
// repeated.
core::EmbeddingResult openai_embedding_result(std::string_view body, transport::HeaderMap headers);
// One element of "data": the vector, or nothing when it cannot be decoded.
std::optional<std::vector<float>> decode_openai_embedding(const core::Json& item);

}  // namespace drelvo::providers::openai
