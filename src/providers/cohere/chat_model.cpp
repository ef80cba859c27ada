/*
 * Runs blocking and streamed calls to a Cohere chat model. Both start in prepare, which builds the
 * body and the service call and keeps body and warnings for the result. A blocking call then
 * awaits the whole response and maps it to content, finish reason and usage, while a streamed one
 * hands everything to the stream opener. The citation conversion is shared with the stream reader,
 * so both ways of answering describe sources alike.
 */
#include "providers/cohere/chat_model.hpp"

#include "core/json/json_reader.hpp"
#include "providers/cohere/chat_convert.hpp"
#include "providers/cohere/chat_stream.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/service_call.hpp"
#include "core/redaction/url_secrets.hpp"

namespace drelvo::providers::cohere {

using core::Json;
using core::OutputContent;

namespace {

// What one request needs after it is built: the call to send, plus the body and warnings that the
// result reports back.
struct PreparedCall {
  common::ServiceCall call;
  Json body;
  std::vector<core::Warning> warnings;
};

PreparedCall prepare(const CohereModelSettings& settings, const core::CallOptions& options, bool stream) {
  auto request = build_cohere_request_body(settings.model_id, options, stream);
  PreparedCall prepared;
  // The service call is made from request.body before the body is moved into prepared; in the
  // other order it would be built from a moved-from value.
  prepared.call = common::json_service_call(settings, options, settings.base_url + "/chat",
                                            cohere_request_headers(settings, options), request.body);
  prepared.body = std::move(request.body);
  prepared.warnings = std::move(request.warnings);
  return prepared;
}

// Tells whether the text is the bare word null between JSON white space. For "  null\n" first is 2
// and last is 5, so the four characters from 2 are compared. Blank text is not null here and goes
// on to the parser.
bool is_null_text(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return false;
  const auto last = text.find_last_not_of(" \t\n\r");
  return text.substr(first, last - first + 1) == "null";
}

// The first source's document title, when it is a string.
std::optional<std::string> citation_title(const Json& citation) {
  const Json* sources = common::json_member(citation, "sources");
  // The emptiness check must stay ahead of front(), which is undefined on an empty array.
  if (!sources || !sources->is_array() || sources->empty()) return std::nullopt;
  const Json* document = common::json_member(sources->front(), "document");
  const Json* title = document ? common::json_member(*document, "title") : nullptr;
  if (!title || !title->is_string()) return std::nullopt;
  return title->get<std::string>();
}

core::GenerateResult result_from_body(const transport::BufferedResponse& response, PreparedCall prepared) {
  ChatResponse answer;
  try {
    answer = parse_cohere_chat_response(response.body);
  } catch (const core::JsonReadError& e) {
    // A body that can't be read surfaces as a CoreError, as a bad stream event does, so the
    // reader's own exception doesn't leave this function.
    throw core::core_error_from_json(e);
  }
  core::GenerateResult result;
  // Only the message is moved out of the answer; its finish reason, usage and ids are still read
  // below.
  result.content = cohere_response_content(std::move(answer.message));
  result.finish_reason = map_cohere_finish_reason(answer.finish_reason);
  if (answer.usage) result.usage = convert_cohere_usage(answer.usage->tokens, answer.usage->cached_tokens);
  result.warnings = std::move(prepared.warnings);
  // The "id" member is preferred and generation_id is the fallback; with neither, the response id
  // stays empty.
  result.response.id = answer.id ? std::move(answer.id) : std::move(answer.generation_id);
  result.request_body = std::move(prepared.body);
  result.response_headers = response.headers;
  return result;
}

}  // namespace

core::StringMap<std::string> cohere_request_headers(const CohereModelSettings& settings,
                                                    const core::CallOptions& options) {
  return common::request_headers(common::BearerToken{settings.api_key}, {}, std::nullopt, &options);
}

Json cohere_tool_call_input(const std::string& arguments) {
  // Checked before parsing, since "null" is valid JSON and would otherwise give a null input
  // instead of an empty object.
  if (is_null_text(arguments)) return Json::object();
  try {
    return core::parse_json_value(arguments);
  } catch (const core::JsonReadError&) {
    return Json(arguments);
  }
}

OutputContent::Source cohere_citation_source(const Json& citation, std::size_t position) {
  OutputContent::Source source;
  // Positions count from 0, so the first source is "citation-0". The stream reader passes its own
  // running count, which keeps ids unique within one answer.
  source.id = "citation-" + std::to_string(position);
  source.source_type = "document";
  source.title = citation_title(citation).value_or("Document");
  // Only members the citation has are copied, under their own names; type alone is renamed, to
  // citationType, and is skipped when empty or no string.
  Json cohere = Json::object();
  for (const char* key : {"start", "end", "text", "sources"})
    if (const Json* value = common::json_member(citation, key)) cohere[key] = *value;
  const Json* type = common::json_member(citation, "type");
  if (type && type->is_string() && !type->get_ref<const std::string&>().empty()) cohere["citationType"] = *type;
  source.provider_metadata = Json{{"cohere", std::move(cohere)}};
  return source;
}

// Takes the message by value so that its strings can be moved into the result. Empty text and
// thinking items are dropped, so an answer of one empty text and one tool call yields just the
// tool call.
std::vector<OutputContent> cohere_response_content(MessageResponse message) {
  std::vector<OutputContent> content;
  if (message.content) {
    for (auto& item : *message.content) {
      if (auto* text = std::get_if<ContentItem::Text>(&item.value)) {
        if (!text->text.empty()) content.push_back(OutputContent::Text{std::move(text->text), std::nullopt});
      } else if (auto& thinking = std::get<ContentItem::Thinking>(item.value).thinking; !thinking.empty()) {
        content.push_back(OutputContent::Reasoning{std::move(thinking), std::nullopt});
      }
    }
  }
  if (message.citations)
    for (std::size_t i = 0; i < message.citations->size(); ++i)
      content.push_back(cohere_citation_source((*message.citations)[i], i));
  if (message.tool_calls) {
    for (auto& call : *message.tool_calls) {
      OutputContent::ToolCall out;
      out.tool_call_id = std::move(call.id);
      out.tool_name = std::move(call.function.name);
      out.input = cohere_tool_call_input(call.function.arguments);
      content.push_back(std::move(out));
    }
  }
  return content;
}

// The options are held by reference and an awaitable runs only once awaited, so the caller must
// keep them, and the model, alive at least until then.
boost::asio::awaitable<core::GenerateResult> CohereChatModel::do_generate(const core::CallOptions& options) const {
  auto prepared = prepare(settings_, options, false);
  // Only the call is moved away here; body and warnings stay in prepared for the result after the
  // wait.
  auto response = co_await common::send_json(std::move(prepared.call));
  co_return result_from_body(response, std::move(prepared));
}

boost::asio::awaitable<core::StreamResult> CohereChatModel::do_stream(const core::CallOptions& options) const {
  auto prepared = prepare(settings_, options, true);
  // Nothing is parsed here: the result carries the stream, and finish reason and usage arrive
  // through it.
  co_return co_await open_cohere_chat_stream(std::move(prepared.call), std::move(prepared.body),
                                             std::move(prepared.warnings));
}

// The key itself is never part of the record.
core::ProviderRecord CohereChatModel::describe() const {
  core::ProviderRecord record;
  record.provider = "cohere";
  record.model_id = settings_.model_id;
  // The URL is redacted before it is recorded, because a base URL can itself carry secrets.
  record.base_url = core::redact_url(settings_.base_url);
  record.api_key_source = settings_.api_key_source.value_or("explicit");
  return record;
}

std::shared_ptr<core::LanguageModelV4> cohere_chat_model(CohereModelSettings settings) {
  // Checked on creation, so a bad URL fails here and not at the first request.
  common::check_base_url(settings.base_url);
  return std::make_shared<CohereChatModel>(std::move(settings));
}

std::shared_ptr<core::LanguageModelV4> cohere_chat_model(const CohereSettings& settings, std::string model_id) {
  return cohere_chat_model(cohere_model_new(settings, std::move(model_id)));
}

}  // namespace drelvo::providers::cohere
