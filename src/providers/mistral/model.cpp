/*
 * Sends chat requests to the Mistral service and turns a blocking answer into the common result
 * type. Both calls start in prepare, which builds the body and wraps it into a service call.
 * do_generate then awaits the whole response and reads it with mistral_chat_result_from_body,
 * while do_stream hands the call to open_mistral_stream. Request body and warnings travel beside
 * the call, so that the result can report them. The model changes none of its own state after
 * construction.
 */
#include "providers/mistral/model.hpp"

#include "core/json/json_reader.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/response_values.hpp"
#include "providers/common/service_call.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/mistral/convert.hpp"
#include "providers/mistral/stream.hpp"
#include "core/recording/redaction.hpp"

namespace drelvo::providers::mistral {

using core::Json;
using core::OutputContent;

namespace {

// Keeps the built request next to the call made from it, because the result needs its body and
// warnings after the call has been moved away.
struct PreparedCall {
  common::ServiceCall call;
  MistralRequest request;
};

PreparedCall prepare(const MistralSettings& settings, std::string_view model_id, const core::CallOptions& options,
                     bool stream) {
  // The body has to exist before the call can be assembled from it, so the call starts empty and
  // is filled in the next statement.
  PreparedCall prepared{{}, build_mistral_request_body(model_id, options, stream)};
  prepared.call = common::json_service_call(settings, options, settings.base_url + "/chat/completions",
                                            mistral_request_headers(settings, options), prepared.request.body);
  return prepared;
}

}  // namespace

core::StringMap<std::string> mistral_request_headers(const MistralSettings& settings, const core::CallOptions& options) {
  return common::request_headers(common::BearerToken{settings.api_key}, {}, settings.headers, &options);
}

core::GenerateResult mistral_chat_result_from_body(std::string_view body, transport::HeaderMap headers,
                                                   Json request_body, const common::CallCredentials& credentials) {
  ChatCompletionResponse response;
  try {
    response = parse_mistral_chat_completion_response(body);
  } catch (const core::JsonReadError& e) {
    // A body that does not fit the completion record may be the service's own error, which says
    // more than a parse failure, so that is looked for first.
    if (auto error = common::error_in_answer(body, credentials)) throw std::move(*error);
    throw core::core_error_from_json(e);
  }
  if (response.choices.empty()) {
    // An answer can parse with an empty choices list and still carry an error, so the same check
    // comes before the general message.
    if (auto error = common::error_in_answer(body, credentials)) throw std::move(*error);
    throw core::CoreError::invalid_response_data("no choices in response");
  }
  // Only the first choice becomes content; further ones are ignored.
  auto& choice = response.choices.front();
  auto& message = choice.message;

  core::GenerateResult result;
  // A signature without thinking text is kept all the same: the next turn
  // sends it back.
  auto thinking = mistral_message_thinking(message.content);
  auto signature = mistral_thinking_signature(message.content);
  // Content goes out as reasoning, then text, then tool calls, however the blocks were mixed in
  // the message. A signature alone gives a reasoning entry with the text "".
  if (thinking || signature)
    result.content.emplace_back(
        OutputContent::Reasoning{std::move(thinking).value_or(""), mistral_reasoning_metadata(signature)});
  if (auto text = mistral_message_text(message.content))
    result.content.emplace_back(OutputContent::Text{std::move(*text), std::nullopt});
  if (message.tool_calls)
    for (auto& call : *message.tool_calls)
      result.content.emplace_back(common::tool_call_content(mistral_tool_call_id(std::move(call.id)),
                                                            std::move(call.function.name), call.function.arguments));
  // Without a finish reason the result says Other and has no raw value.
  result.finish_reason = choice.finish_reason ? map_mistral_finish_reason(*choice.finish_reason)
                                              : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = convert_mistral_usage(response.usage);
  result.response.id = std::move(response.id);
  result.response.timestamp = common::unix_seconds_to_rfc3339(response.created);
  result.response.model_id = std::move(response.model);
  result.request_body = std::move(request_body);
  result.response_headers = std::move(headers);
  return result;
}

// A Boost.Asio awaitable runs only once it is awaited, so the model and `options` must live until
// then.
boost::asio::awaitable<core::GenerateResult> MistralChatModel::do_generate(const core::CallOptions& options) const {
  auto prepared = prepare(settings_, model_id_, options, false);
  auto response = co_await common::send_json(std::move(prepared.call));
  auto result = mistral_chat_result_from_body(response.body, std::move(response.headers), std::move(prepared.request.body),
                                              response.credentials);
  // The answer reader knows nothing of the request's warnings, so they are added here.
  result.warnings = std::move(prepared.request.warnings);
  co_return result;
}

boost::asio::awaitable<core::StreamResult> MistralChatModel::do_stream(const core::CallOptions& options) const {
  auto prepared = prepare(settings_, model_id_, options, true);
  co_return co_await open_mistral_stream(std::move(prepared.call), std::move(prepared.request.body),
                                         std::move(prepared.request.warnings));
}

core::ProviderRecord MistralChatModel::describe() const {
  core::ProviderRecord record;
  record.provider = "mistral";
  record.model_id = model_id_;
  record.base_url = core::redact_url(settings_.base_url);
  // Settings that name no source for their key are reported as "explicit".
  record.api_key_source = settings_.api_key_source.value_or("explicit");
  return record;
}

std::shared_ptr<core::LanguageModelV4> new_mistral_model(const MistralSettings& settings, std::string model_id) {
  // Checked before the model is built, so a bad URL fails here and not at the first request.
  common::check_base_url(settings.base_url);
  return std::make_shared<MistralChatModel>(settings, std::move(model_id));
}

}  // namespace drelvo::providers::mistral
