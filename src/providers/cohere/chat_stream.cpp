#include "providers/cohere/chat_stream.hpp"

#include <cmath>
#include <optional>

#include "core/json/json_reader.hpp"
#include "core/text/unicode_space.hpp"
#include "providers/cohere/chat_model.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/response_values.hpp"
#include "providers/common/sse_part_stream.hpp"

namespace drelvo::providers::cohere {

using core::Json;
using core::UnifiedFinishReason;

namespace {

constexpr common::FinishReasonName kFinishReasons[] = {
    {"COMPLETE", UnifiedFinishReason::Stop},      {"STOP_SEQUENCE", UnifiedFinishReason::Stop},
    {"MAX_TOKENS", UnifiedFinishReason::Length},  {"TOOL_CALL", UnifiedFinishReason::ToolCalls},
    {"ERROR", UnifiedFinishReason::Error},        {"TIMEOUT", UnifiedFinishReason::Error},
};

// A member's string, or empty when it is absent or not a string.
std::string string_at(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A member of the event's `delta.message.{content,tool_calls}` value.
const Json* message_member(const StreamEvent& e, std::optional<Json> StreamMessage::*value, std::string_view key) {
  if (!e.delta || !e.delta->message) return nullptr;
  const std::optional<Json>& v = (*e.delta->message).*value;
  return v ? common::json_member(*v, key) : nullptr;
}

const Json* content_member(const StreamEvent& e, std::string_view key) {
  return message_member(e, &StreamMessage::content, key);
}

// "function"."{key}" of the event's tool call, when it is a string; else empty.
std::string function_string(const StreamEvent& e, std::string_view key) {
  const Json* function = message_member(e, &StreamMessage::tool_calls, "function");
  return string_at(function ? common::json_member(*function, key) : nullptr);
}

std::string text_id(const StreamEvent& e) { return std::to_string(e.index.value_or(0)); }
std::string reasoning_id(const StreamEvent& e) { return "reasoning-" + text_id(e); }

// Cohere streams one tool call at a time, so the part builder keeps it under one key.
constexpr std::uint64_t kToolCallKey = 0;

// Block ids are the event's index: a text block's is the index itself, a
// reasoning block's "reasoning-{index}"; which kind a content end closes is
// told by the last content start. "message-end" is the end of the answer.
// Blocks, the tool call, usage and the Finish are the part builder's.
class CohereChatStream final : public common::SsePartStream {
 public:
  using SsePartStream::SsePartStream;

 private:
  using Handler = void (CohereChatStream::*)(StreamEvent&, transport::SseEvent&);
  struct EventHandler {
    std::string_view type;
    Handler handle;
  };

  void on_event(transport::SseEvent& event) override {
    StreamEvent parsed;
    try {
      parsed = parse_cohere_stream_event(event.data);
    } catch (const core::JsonReadError& e) {
      return fail(core::core_error_from_json(e));
    }
    // Any other type (tool plans, citation ends, future events) gives nothing.
    static constexpr EventHandler kHandlers[] = {
        {"message-start", &CohereChatStream::message_start},
        {"content-start", &CohereChatStream::content_start},
        {"content-delta", &CohereChatStream::content_delta},
        {"content-end", &CohereChatStream::content_end},
        {"tool-call-start", &CohereChatStream::tool_call_start},
        {"tool-call-delta", &CohereChatStream::tool_call_delta},
        {"tool-call-end", &CohereChatStream::tool_call_end},
        {"citation-start", &CohereChatStream::citation_start},
        {"message-end", &CohereChatStream::message_end},
    };
    for (const auto& h : kHandlers)
      if (h.type == parsed.type) return (this->*h.handle)(parsed, event);
  }

  void message_start(StreamEvent& e, transport::SseEvent&) {
    parts_.emit(core::ResponseMetadata{std::move(e.id), std::nullopt, std::nullopt});
  }

  void content_start(StreamEvent& e, transport::SseEvent&) {
    const Json* kind = content_member(e, "type");
    thinking_open_ = kind && kind->is_string() && kind->get_ref<const std::string&>() == "thinking";
    if (thinking_open_) parts_.open_reasoning(reasoning_id(e));
    else parts_.open_text(text_id(e));
  }

  void content_delta(StreamEvent& e, transport::SseEvent&) {
    if (const Json* thinking = content_member(e, "thinking"); thinking && thinking->is_string())
      parts_.reasoning_delta(reasoning_id(e), thinking->get<std::string>());
    else if (const Json* text = content_member(e, "text"); text && text->is_string())
      parts_.text_delta(text_id(e), text->get<std::string>());
  }

  void content_end(StreamEvent&, transport::SseEvent&) {
    if (thinking_open_) parts_.close_reasoning();
    else parts_.close_text();
    thinking_open_ = false;
  }

  void tool_call_start(StreamEvent& e, transport::SseEvent&) {
    if (!e.delta || !e.delta->message || !e.delta->message->tool_calls) return;
    parts_.start_tool_input(kToolCallKey, string_at(message_member(e, &StreamMessage::tool_calls, "id")),
                            function_string(e, "name"));
    if (std::string arguments = function_string(e, "arguments"); !arguments.empty())
      parts_.tool_input_delta(kToolCallKey, std::move(arguments));
  }

  // The event's own id, if any, is not looked at: the call is the current one.
  void tool_call_delta(StreamEvent& e, transport::SseEvent&) {
    if (std::string arguments = function_string(e, "arguments"); !arguments.empty())
      parts_.tool_input_delta(kToolCallKey, std::move(arguments));
  }

  void tool_call_end(StreamEvent&, transport::SseEvent&) {
    parts_.end_tool_input(kToolCallKey, cohere_streamed_tool_input);
  }

  // Numbered in arrival order, as the blocking answer numbers its list.
  void citation_start(StreamEvent& e, transport::SseEvent&) {
    if (!e.delta || !e.delta->message || !e.delta->message->citations) return;
    const Json& citation = *e.delta->message->citations;
    if (citation.is_object()) parts_.emit(cohere_citation_source(citation, citations_++));
  }

  void message_end(StreamEvent& e, transport::SseEvent& event) {
    if (e.delta) {
      if (e.delta->finish_reason) parts_.set_finish_reason(map_cohere_finish_reason(*e.delta->finish_reason));
      if (e.delta->usage) parts_.set_usage(convert_cohere_usage(e.delta->usage->tokens, e.delta->usage->cached_tokens));
      if (e.delta->error) {
        core::ApiCallError error;
        error.message = std::move(*e.delta->error);
        error.response_body = std::move(event.data);
        return fail(core::CoreError::api_call(std::move(error)));
      }
    }
    end_stream();
  }

  void on_end() override {
    parts_.close_reasoning();
    parts_.close_text();
    parts_.end_tool_inputs(cohere_streamed_tool_input);
    parts_.finish(Json{{"cohere", Json::object()}});
  }

  bool thinking_open_ = false;
  std::size_t citations_ = 0;
};

}  // namespace

core::FinishReason map_cohere_finish_reason(std::string_view raw) {
  return common::finish_reason_from_table(raw, kFinishReasons);
}

core::Usage convert_cohere_usage(const std::optional<TokenPair>& tokens, std::optional<double> cached) {
  core::Usage usage;
  if (!tokens) return usage;
  usage.input_tokens.total = tokens->input_tokens;
  // A count that is no whole number of tokens in range is left unread; without
  // a cached count the part that missed the cache is unknown.
  if (cached && *cached >= 0 && *cached <= 4294967295.0 && std::floor(*cached) == *cached) {
    const auto read = static_cast<std::uint32_t>(*cached);
    usage.input_tokens.cache_read = read;
    if (tokens->input_tokens) usage.input_tokens.no_cache = *tokens->input_tokens > read ? *tokens->input_tokens - read : 0;
  }
  usage.output_tokens.total = tokens->output_tokens;
  usage.raw = serialize_token_pair(*tokens);
  return usage;
}

Json cohere_streamed_tool_input(const std::string& arguments) {
  const std::string_view trimmed = core::trim_unicode_whitespace(arguments);
  if (trimmed.empty()) return Json::object();
  try {
    return core::parse_json_value(trimmed);
  } catch (const core::JsonReadError&) {
    return Json(arguments);
  }
}

std::unique_ptr<core::PartStream> cohere_chat_stream_reader(std::vector<core::Warning> warnings,
                                                            transport::SseItem first, transport::SseDecoder events) {
  return std::make_unique<CohereChatStream>(std::move(warnings), std::move(first), std::move(events));
}

boost::asio::awaitable<core::StreamResult> open_cohere_chat_stream(common::ServiceCall call, Json request_body,
                                                                   std::vector<core::Warning> warnings) {
  auto opened = co_await common::open_event_stream(std::move(call));
  core::StreamResult result;
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  result.stream = cohere_chat_stream_reader(std::move(warnings), std::move(opened.first), std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::cohere
