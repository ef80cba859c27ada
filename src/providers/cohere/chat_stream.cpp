#include "providers/cohere/chat_stream.hpp"

#include <optional>

#include "core/json/json_reader.hpp"
#include "core/text/unicode_space.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/sse_part_stream.hpp"

namespace drelvo::providers::cohere {

using core::Json;
using core::StreamPart;
using core::UnifiedFinishReason;

namespace {

struct FinishRow {
  std::string_view raw;
  UnifiedFinishReason unified;
};

constexpr FinishRow kFinishReasons[] = {
    {"COMPLETE", UnifiedFinishReason::Stop},      {"STOP_SEQUENCE", UnifiedFinishReason::Stop},
    {"MAX_TOKENS", UnifiedFinishReason::Length},  {"TOOL_CALL", UnifiedFinishReason::ToolCalls},
    {"ERROR", UnifiedFinishReason::Error},
};

// A member's string, or empty when it is absent or not a string.
std::string string_at(const Json* value) { return value && value->is_string() ? value->get<std::string>() : std::string(); }

const Json* member(const std::optional<Json>& value, std::string_view key) {
  return value ? common::json_member(*value, key) : nullptr;
}

// Cohere streams one tool call at a time, so the part builder keeps it under one key.
constexpr std::uint64_t kToolCallKey = 0;

// Block ids are the event's index: a text block's is the index itself, a
// reasoning block's "reasoning-{index}". Which kind a content end closes is
// told only by the last content start.
class CohereChatStream final : public common::SsePartStream {
 public:
  using SsePartStream::SsePartStream;

 private:
  void on_event(transport::SseEvent& event) override {
    StreamEvent parsed;
    try {
      parsed = parse_cohere_stream_event(event.data);
    } catch (const core::JsonReadError& e) {
      return fail(core::core_error_from_json(e));
    }
    const std::string index = std::to_string(parsed.index.value_or(0));
    const StreamMessage* message = parsed.delta && parsed.delta->message ? &*parsed.delta->message : nullptr;
    const std::optional<Json> none;
    const std::optional<Json>& content = message ? message->content : none;
    const std::optional<Json>& tool_calls = message ? message->tool_calls : none;
    const std::string_view type = parsed.type;

    if (type == "message-start") {
      parts_.emit(core::ResponseMetadata{std::move(parsed.id), std::nullopt, std::nullopt});
    } else if (type == "content-start") {
      const Json* kind = member(content, "type");
      if (kind && kind->is_string() && kind->get_ref<const std::string&>() == "thinking") {
        thinking_open_ = true;
        parts_.emit(StreamPart::ReasoningStart{"reasoning-" + index, std::nullopt});
      } else {
        parts_.emit(StreamPart::TextStart{index, std::nullopt});
      }
    } else if (type == "content-delta") {
      if (const Json* thinking = member(content, "thinking"); thinking && thinking->is_string())
        parts_.emit(StreamPart::ReasoningDelta{"reasoning-" + index, thinking->get<std::string>(), std::nullopt});
      else if (const Json* text = member(content, "text"); text && text->is_string())
        parts_.emit(StreamPart::TextDelta{index, text->get<std::string>(), std::nullopt});
    } else if (type == "content-end") {
      if (thinking_open_) parts_.emit(StreamPart::ReasoningEnd{"reasoning-" + index, std::nullopt});
      else parts_.emit(StreamPart::TextEnd{index, std::nullopt});
      thinking_open_ = false;
    } else if (type == "tool-call-start") {
      if (!tool_calls) return;
      const Json* function = member(tool_calls, "function");
      std::string arguments = string_at(function ? common::json_member(*function, "arguments") : nullptr);
      parts_.start_tool_input(kToolCallKey, string_at(member(tool_calls, "id")),
                              string_at(function ? common::json_member(*function, "name") : nullptr));
      if (!arguments.empty()) parts_.tool_input_delta(kToolCallKey, std::move(arguments));
    } else if (type == "tool-call-delta") {
      const Json* function = member(tool_calls, "function");
      std::string arguments = string_at(function ? common::json_member(*function, "arguments") : nullptr);
      if (!arguments.empty()) parts_.tool_input_delta(kToolCallKey, std::move(arguments));
    } else if (type == "tool-call-end") {
      parts_.end_tool_input(kToolCallKey, cohere_streamed_tool_input);
    } else if (type == "message-end" && parsed.delta) {
      if (parsed.delta->finish_reason) parts_.set_finish_reason(map_cohere_finish_reason(*parsed.delta->finish_reason));
      if (parsed.delta->usage) parts_.set_usage(convert_cohere_usage(parsed.delta->usage->tokens));
    }
  }

  // Blocks still open at the end are left open.
  void on_end() override { parts_.finish(Json{{"cohere", Json::object()}}); }

  bool thinking_open_ = false;
};

}  // namespace

core::FinishReason map_cohere_finish_reason(std::string_view raw) {
  UnifiedFinishReason unified = UnifiedFinishReason::Other;
  for (const auto& row : kFinishReasons)
    if (row.raw == raw) unified = row.unified;
  return core::FinishReason{unified, std::string(raw)};
}

core::Usage convert_cohere_usage(const TokenPair& tokens) {
  core::Usage usage;
  usage.input_tokens.total = tokens.input_tokens;
  usage.input_tokens.no_cache = tokens.input_tokens;
  usage.output_tokens.total = tokens.output_tokens;
  usage.raw = serialize_token_pair(tokens);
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

boost::asio::awaitable<core::StreamResult> open_cohere_chat_stream(common::ServiceCall call, Json request_body,
                                                                   std::vector<core::Warning> warnings) {
  auto opened = co_await common::open_event_stream(std::move(call));
  core::StreamResult result;
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  result.stream = std::make_unique<CohereChatStream>(std::move(warnings), std::move(opened.first),
                                                     std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::cohere
