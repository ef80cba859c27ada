/*
 * Sends chat calls and turns a blocking answer into a result. Both entry points build the body and
 * the service call through prepare; do_generate then waits for the whole answer and parses it
 * here, while do_stream hands over to the stream reader. An API error raised while sending or
 * opening is refined by xai_refusal, whereas an error stated inside a received blocking body is
 * found by xai_chat_result_from_body.
 */
#include "providers/xai/model.hpp"

#include "core/json/json_reader.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/response_values.hpp"
#include "providers/common/service_call.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/xai/convert.hpp"
#include "providers/xai/stream.hpp"

namespace drelvo::providers::xai {

using core::Json;
using core::OutputContent;

namespace {

// The request stays beside the call because its body and warnings are still needed for the result
// after the call has been moved away.
struct PreparedCall {
  common::ServiceCall call;
  XaiRequest request;
};

PreparedCall prepare(const openai::OpenAICompatConfig& config, std::string_view model_id,
                     const core::CallOptions& options, bool stream) {
  PreparedCall prepared{{}, build_xai_request_body(model_id, options, stream)};
  // The body is passed without a move, since both callers later hand the same body back in their
  // result.
  prepared.call = common::json_service_call(config, options, config.base_url + "/chat/completions",
                                            xai_request_headers(config, options), prepared.request.body);
  return prepared;
}

}  // namespace

core::StringMap<std::string> xai_request_headers(const openai::OpenAICompatConfig& config,
                                                 const core::CallOptions& options) {
  return common::request_headers(common::BearerToken{config.api_key}, {}, config.headers, &options);
}

// An answer can state an error in several shapes, so the checks run from the most specific to the
// most general: the typed response, a string "error", the shared error reader, and last the plain
// parse or shape failure. Errors built from the xAI shape have the call's credentials removed
// before they are thrown.
core::GenerateResult xai_chat_result_from_body(const std::string& body, std::uint16_t status,
                                               transport::HeaderMap headers, Json request_body,
                                               std::vector<core::Warning> warnings,
                                               const common::CallCredentials& credentials) {
  XaiChatResponse response;
  try {
    response = parse_xai_chat_response(body);
  } catch (const core::JsonReadError& e) {
    // An answer of another shape may still state the service's error.
    std::optional<Json> value;
    try {
      // If the body is not JSON at all, the value stays empty and the first parse failure is the
      // one reported in the end.
      value = core::parse_service_value(body);
    } catch (const core::JsonReadError&) {
    }
    if (value)
      if (auto error = xai_error_in_answer(*value, body, status))
        throw common::without_credentials(std::move(*error), credentials ? credentials() : std::vector<std::string>{});
    if (auto error = common::error_in_answer(body, credentials)) throw std::move(*error);
    throw core::core_error_from_json(e);
  }
  // A body that parses well can still carry an error, whatever its status.
  if (response.error)
    throw common::without_credentials(
        xai_answer_error(std::move(*response.error), std::move(response.code), body, status),
        credentials ? credentials() : std::vector<std::string>{});
  if (!response.choices || response.choices->empty()) {
    if (auto error = common::error_in_answer(body, credentials)) throw std::move(*error);
    throw core::CoreError::invalid_response_data("no choices in response");
  }
  // Only the first choice is read; further ones are ignored.
  auto& choice = response.choices->front();
  auto& message = choice.message;

  core::GenerateResult result;
  // Text equal to the assistant message that ended the request is an echo and is dropped. With
  // "Once" as that message, an answer of "Once" gives no text, while "Once upon" is kept whole.
  // The request body must not be moved before this comparison.
  if (message.content && !message.content->empty() && xai_echo_text(request_body) != *message.content)
    result.content.emplace_back(OutputContent::Text{std::move(*message.content), std::nullopt});
  if (message.reasoning_content && !message.reasoning_content->empty())
    result.content.emplace_back(OutputContent::Reasoning{std::move(*message.reasoning_content), std::nullopt});
  if (message.tool_calls)
    for (auto& call : *message.tool_calls)
      result.content.emplace_back(
          common::tool_call_content(std::move(call.id), std::move(call.function.name), call.function.arguments));
  if (response.citations)
    for (auto& url : *response.citations) result.content.emplace_back(xai_citation_source(std::move(url)));

  // A missing finish reason becomes Other with no raw value, the same as at the end of a stream.
  result.finish_reason = choice.finish_reason ? map_xai_finish_reason(*choice.finish_reason)
                                              : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = response.usage ? convert_xai_usage(*response.usage) : xai_empty_usage();
  result.warnings = std::move(warnings);
  result.response.id = std::move(response.id);
  result.response.timestamp = common::unix_seconds_to_rfc3339(response.created);
  result.response.model_id = std::move(response.model);
  result.request_body = std::move(request_body);
  result.response_headers = std::move(headers);
  return result;
}

// An asio awaitable does not run until it is awaited, so `options`, taken by reference, must still
// be alive then.
boost::asio::awaitable<core::GenerateResult> XaiChatModel::do_generate(const core::CallOptions& options) const {
  auto prepared = prepare(config_, model_id_, options, false);
  transport::BufferedResponse response;
  try {
    response = co_await common::send_json(std::move(prepared.call));
  } catch (core::CoreError& e) {
    throw xai_refusal(std::move(e));
  }
  // This stands outside the try block, so errors found in the body do not pass through
  // xai_refusal.
  co_return xai_chat_result_from_body(response.body, response.status, std::move(response.headers),
                                      std::move(prepared.request.body), std::move(prepared.request.warnings),
                                      response.credentials);
}

boost::asio::awaitable<core::StreamResult> XaiChatModel::do_stream(const core::CallOptions& options) const {
  auto prepared = prepare(config_, model_id_, options, true);
  core::StreamResult result;
  try {
    // Only the opening of the stream is awaited here; errors that come up later, while the parts
    // are read, are not caught by this block.
    result = co_await open_xai_stream(std::move(prepared.call), std::move(prepared.request.body),
                                      std::move(prepared.request.warnings));
  } catch (core::CoreError& e) {
    throw xai_refusal(std::move(e));
  }
  co_return result;
}

core::ProviderRecord XaiChatModel::describe() const {
  return openai::openai_compat_provider_record("xai.chat", model_id_, config_);
}

std::shared_ptr<core::LanguageModelV4> xai_chat_model(const openai::OpenAICompatConfig& config, std::string model_id) {
  // The base URL is checked only in this factory, so constructing an XaiChatModel directly skips
  // the check.
  common::check_base_url(config.base_url);
  return std::make_shared<XaiChatModel>(config, std::move(model_id));
}

openai::OpenAICompatConfig xai_config_new(std::string api_key) {
  return openai::openai_compat_config_with_base_url(openai::openai_compat_config_new(std::move(api_key)),
                                                    openai::kXaiBaseUrl);
}

}  // namespace drelvo::providers::xai
