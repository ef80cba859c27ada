// The OpenAI Chat Completions language model that OpenAI, DeepSeek and every
// OpenAI-compatible service of the registry use, and the blocking half of
// the dialect that the Azure model shares: reading an answer, finish
// reasons, usage and provider metadata. Requests go through the shared
// service call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/string_map.hpp"
#include "core/model/language_model.hpp"
#include "providers/common/service_call.hpp"
#include "providers/openai/capabilities.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/wire.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::openai {

class OpenAIChatModel final : public core::LanguageModelV4 {
 public:
  OpenAIChatModel(OpenAICompatConfig config, std::string model_id);

  std::string_view provider() const override { return config_.provider; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

  const OpenAICompatConfig& config() const { return config_; }
  const OpenAIModelCapabilities& capabilities() const { return capabilities_; }
  // The header lines of a call that adds no headers of its own.
  const core::HeaderList& config_header_lines() const { return config_header_lines_; }
  // The same lines as they go out, made ready once (null when one fails its checks).
  const std::shared_ptr<const transport::WireHeaders>& config_wire_headers() const { return config_wire_headers_; }
  // Where chat requests go.
  const std::string& chat_url() const { return chat_url_; }

 private:
  OpenAICompatConfig config_;
  std::string model_id_;
  // Neither changes between calls.
  OpenAIModelCapabilities capabilities_;
  core::HeaderList config_header_lines_;
  std::shared_ptr<const transport::WireHeaders> config_wire_headers_;
  std::string chat_url_;
};

// The model for `model_id`, holding its own copy of the configuration.
// Throws CoreError InvalidArgument when the base URL is no http(s) URL.
std::shared_ptr<core::LanguageModelV4> openai_chat_model(const OpenAICompatConfig& config, std::string model_id);

// A chat request ready to send, with what the result reports of it.
struct PreparedChatCall {
  common::ServiceCall call;
  core::Json body;  // null for a blocking call's body written straight to text
  std::vector<core::Warning> warnings;
};

// "Authorization", the account headers, then the configured headers.
core::StringMap<std::string> openai_config_headers(const OpenAICompatConfig& config);
// The configured headers with the call's headers over them.
core::StringMap<std::string> openai_chat_request_headers(const OpenAICompatConfig& config,
                                                         const core::CallOptions& options);

// Throws the request builder's CoreError.
PreparedChatCall prepare_openai_chat_call(const OpenAIChatModel& model, const core::CallOptions& options,
                                          bool stream);

// Reads a blocking answer. Throws CoreError: JSON parse for a body that is
// not JSON, invalid response data for one of the wrong shape or without
// choices, API call for one that holds the service's error, which shows none
// of `credentials`.
core::GenerateResult openai_chat_result_from_body(std::string_view body, transport::HeaderMap headers,
                                                  core::Json request_body, std::vector<core::Warning> warnings,
                                                  const common::CallCredentials& credentials);

core::FinishReason map_openai_finish_reason(std::string_view raw);
core::Usage convert_openai_usage(const UsageResponse& usage, core::SharedJson raw);

// {"openai": {...}} with the logprobs content and the prediction counts.
core::Json openai_provider_metadata(const std::optional<core::Json>& logprobs_content, const UsageResponse* usage);
// The same as its text, for a blocking answer; the common forms are shared,
// not made per call.
core::SharedJson openai_answer_metadata(const std::optional<core::Json>& logprobs_content, const UsageResponse* usage);
// The "content" member of a choice's logprobs, when there is one.
std::optional<core::Json> logprobs_content(const std::optional<core::Json>& logprobs);
// The source of a "url_citation" annotation, named by its position.
std::optional<core::OutputContent::Source> url_citation_source(const core::Json& annotation, std::size_t index);
// Tool arguments as JSON when they parse, else as a JSON string.
core::Json tool_input_from_arguments(const std::string& arguments);

}  // namespace drelvo::providers::openai
