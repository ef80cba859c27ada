// The OpenAI Chat Completions language model that OpenAI, DeepSeek and every
// OpenAI-compatible service of the registry use, with the pieces the Azure
// model shares: headers, request preparation, reading a blocking answer,
// finish reasons, usage and the provider record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/string_map.hpp"
#include "core/model/language_model.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/wire.hpp"
#include "transport/http_request.hpp"
#include "transport/response_headers.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::openai {

class OpenAIChatModel final : public core::LanguageModelV4 {
 public:
  OpenAIChatModel(OpenAICompatConfig config, std::string model_id)
      : config_(std::move(config)), model_id_(std::move(model_id)) {}

  std::string_view provider() const override { return config_.provider; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

  const OpenAICompatConfig& config() const { return config_; }

 private:
  OpenAICompatConfig config_;
  std::string model_id_;
};

// The model for `model_id`, holding its own copy of the configuration.
// Throws CoreError InvalidArgument when the base URL is no http(s) URL.
std::shared_ptr<core::LanguageModelV4> openai_chat_model(const OpenAICompatConfig& config, std::string model_id);

// A chat request ready to send, with what the result reports of it.
struct PreparedChatCall {
  transport::HttpRequestSpec request;
  transport::RetryPolicy retry;
  core::Json body;
  std::vector<core::Warning> warnings;
};

// "Authorization", the account headers, then the configured headers.
core::StringMap<std::string> openai_config_headers(const OpenAICompatConfig& config);
// The configured headers with the call's headers over them.
core::StringMap<std::string> openai_chat_request_headers(const OpenAICompatConfig& config,
                                                         const core::CallOptions& options);
// The map's entries, then "Content-Type: application/json".
core::HeaderList json_request_headers(const core::StringMap<std::string>& headers);

// The provider's overrides with the call's merged onto them.
std::optional<core::Json> effective_body_overrides(const std::optional<core::Json>& provider,
                                                   const std::optional<core::Json>& call);
// The provider's policy with the call's retry count, when it has one.
transport::RetryPolicy call_retry_policy(transport::RetryPolicy policy, const core::CallOptions& options);
// The POST of a chat call, tied to the call's recording and cancellation.
transport::HttpRequestSpec chat_request_spec(std::string url, core::HeaderList headers, const core::Json& body,
                                             const core::CallOptions& options);

// Throws the request builder's CoreError.
PreparedChatCall prepare_openai_chat_call(const OpenAIChatModel& model, const core::CallOptions& options,
                                          bool stream);

// Reads a blocking answer. Throws CoreError: JSON parse for a body that is
// not JSON, invalid response data for one of the wrong shape or without choices.
core::GenerateResult openai_chat_result_from_body(std::string_view body, transport::HeaderMap headers,
                                                  core::Json request_body, std::vector<core::Warning> warnings);

core::FinishReason map_openai_finish_reason(std::string_view raw);
core::Usage convert_openai_usage(const UsageResponse& usage, std::optional<core::Json> raw);

// {"openai": {...}} with the logprobs content and the prediction counts.
core::Json openai_provider_metadata(const std::optional<core::Json>& logprobs_content, const UsageResponse* usage);
// The "content" member of a choice's logprobs, when there is one.
std::optional<core::Json> logprobs_content(const std::optional<core::Json>& logprobs);
// The source of a "url_citation" annotation, named by its position.
std::optional<core::OutputContent::Source> url_citation_source(const core::Json& annotation, std::size_t index);
// Tool arguments as JSON when they parse, else as a JSON string.
core::Json tool_input_from_arguments(const std::string& arguments);

}  // namespace drelvo::providers::openai
