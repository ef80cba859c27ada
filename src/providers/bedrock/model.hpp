// The Bedrock Converse language model: the Converse dialect (convert,
// wire, stream) on the Bedrock runtime endpoint, signed with SigV4 or sent
// with a bearer key through the shared service call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/model/language_model.hpp"
#include "providers/bedrock/settings.hpp"

namespace drelvo::providers::bedrock {

class BedrockModel final : public core::LanguageModelV4 {
 public:
  explicit BedrockModel(BedrockModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return "amazon-bedrock"; }
  std::string_view model_id() const override { return settings_.model_id; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

 private:
  BedrockModelSettings settings_;
};

// "{base}/model/{id}/{operation}", the id sent as one path segment.
std::string bedrock_request_url(const BedrockModelSettings& settings, std::string_view operation);

// Throws CoreError InvalidArgument when the region is no DNS label, the
// base URL no http(s) URL, or the model id empty, "." or "..".
std::shared_ptr<core::LanguageModelV4> bedrock_chat_model(const BedrockSettings& settings, std::string model_id);

// The answer of a Converse request, with the request id and date from
// the response headers. Throws the reading's CoreError.
core::GenerateResult bedrock_generate_result(std::string_view model_id, std::string_view body,
                                             const core::HeaderMap& headers);

}  // namespace drelvo::providers::bedrock
