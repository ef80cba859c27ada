// The xAI chat model: requests from the xAI request builder sent through the
// shared service call, blocking answers read here, streams by the xAI
// stream reader. It holds an OpenAI-compatible configuration, of which it
// uses the key, the base URL, the headers and the retry policy.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "providers/common/service_call.hpp"
#include "core/json/string_map.hpp"
#include "core/model/language_model.hpp"
#include "providers/openai/config.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::xai {

class XaiChatModel final : public core::LanguageModelV4 {
 public:
  XaiChatModel(openai::OpenAICompatConfig config, std::string model_id)
      : config_(std::move(config)), model_id_(std::move(model_id)) {}

  std::string_view provider() const override { return "xai.chat"; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

 private:
  openai::OpenAICompatConfig config_;
  std::string model_id_;
};

// Throws CoreError InvalidArgument when the base URL is no http(s) URL.
std::shared_ptr<core::LanguageModelV4> xai_chat_model(const openai::OpenAICompatConfig& config, std::string model_id);

// The configuration the `xai` factory starts from: the key and the xAI API root.
openai::OpenAICompatConfig xai_config_new(std::string api_key);

// "Authorization: Bearer {key}", the configured headers, then the call's.
core::StringMap<std::string> xai_request_headers(const openai::OpenAICompatConfig& config,
                                                 const core::CallOptions& options);

// Reads a blocking answer. Throws CoreError: JSON parse for a body that is
// not JSON, API call for an answer stating an error (which shows none of
// `credentials`), invalid response data for one of the wrong shape or
// without choices.
core::GenerateResult xai_chat_result_from_body(const std::string& body, std::uint16_t status,
                                               transport::HeaderMap headers, core::Json request_body,
                                               std::vector<core::Warning> warnings,
                                               const common::CallCredentials& credentials);

}  // namespace drelvo::providers::xai
