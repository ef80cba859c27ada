/*
 * Reads a streamed xAI answer into parts, and holds the mappings of finish reasons, usage,
 * citations, errors and echoed text that the blocking path uses too. open_xai_stream opens the
 * connection and checks the first event for an error, then wraps that event and the rest in an
 * XaiStream. Each event is parsed into a chunk whose metadata, citations and usage are handled
 * before its choices. The end of the stream closes what is still open and sends the finish.
 */
#include "providers/xai/stream.hpp"

#include <atomic>
#include <map>

#include "core/json/json_reader.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/response_values.hpp"
#include "providers/common/sse_part_stream.hpp"
#include "providers/common/timestamp.hpp"

namespace drelvo::providers::xai {

using core::Json;

namespace {

// Shared by all calls in the process, so source ids keep rising from one answer to the next and do
// not restart. Relaxed order is enough, as only the uniqueness of each number matters.
std::atomic<std::uint64_t> xai_source_counter{0};

}  // namespace

core::FinishReason map_xai_finish_reason(std::string_view raw) {
  static constexpr common::FinishReasonName kReasons[] = {
      {"stop", core::UnifiedFinishReason::Stop},
      {"length", core::UnifiedFinishReason::Length},
      {"content_filter", core::UnifiedFinishReason::ContentFilter},
      {"tool_calls", core::UnifiedFinishReason::ToolCalls},
      {"function_call", core::UnifiedFinishReason::ToolCalls},
  };
  return common::finish_reason_from_table(raw, kReasons);
}

// Reasoning tokens are added on top of the completion count: 40 completion and 60 reasoning tokens
// give an output total of 100 with 40 as text.
core::Usage convert_xai_usage(const XaiUsageResponse& usage) {
  const auto& prompt_details = usage.prompt_tokens_details;
  const std::uint32_t cached = prompt_details ? prompt_details->cached_tokens.value_or(0) : 0;
  const auto& completion_details = usage.completion_tokens_details;
  const std::uint32_t reasoning = completion_details ? completion_details->reasoning_tokens.value_or(0) : 0;

  // A count the answer leaves out stays unknown, and so does what is derived from it.
  core::Usage out;
  if (const auto prompt = usage.prompt_tokens) {
    // A cached count above the prompt's is counted on top of it.
    if (cached > *prompt) {
      out.input_tokens.total = core::add_token_counts(*prompt, cached);
      out.input_tokens.no_cache = *prompt;
    } else {
      out.input_tokens.total = *prompt;
      out.input_tokens.no_cache = *prompt - cached;
    }
  }
  // This count and the reasoning count below are set in any case, to 0 when the answer gives no
  // details.
  out.input_tokens.cache_read = cached;
  if (const auto completion = usage.completion_tokens) {
    out.output_tokens.total = core::add_token_counts(*completion, reasoning);
    out.output_tokens.text = *completion;
  }
  out.output_tokens.reasoning = reasoning;
  out.raw = serialize_xai_usage_response(usage);
  return out;
}

core::Usage xai_empty_usage() { return core::Usage{}; }

core::OutputContent::Source xai_citation_source(std::string url) {
  const std::uint64_t n = xai_source_counter.fetch_add(1, std::memory_order_relaxed);
  return core::OutputContent::Source{"xai-source-" + std::to_string(n), "url", std::move(url), std::nullopt,
                                     std::nullopt};
}

core::CoreError xai_answer_error(std::string message, std::optional<std::string> code, std::string body,
                                 std::uint16_t status) {
  core::ApiCallError e;
  e.message = std::move(message);
  e.provider_code = std::move(code);
  e.status_code = status;
  e.response_body = std::move(body);
  return core::CoreError::api_call(std::move(e));
}

// Accepts only an "error" that is a string; an error object is left to the caller's other checks.
// A "code" that is not a string is ignored without losing the error.
std::optional<core::CoreError> xai_error_in_answer(const Json& value, std::string body, std::uint16_t status) {
  const Json* error = common::json_member(value, "error");
  if (!error || !error->is_string()) return std::nullopt;
  std::optional<std::string> code;
  if (const Json* c = common::json_member(value, "code"); c && c->is_string()) code = c->get<std::string>();
  return xai_answer_error(error->get<std::string>(), std::move(code), std::move(body), status);
}

// Replaces the message and code of an API error with those the body states. The error comes back
// unchanged when it is no API error, has no body, or its body is not JSON with a string "error".
core::CoreError xai_refusal(core::CoreError error) {
  const core::ApiCallError* api = error.api();
  if (!api || !api->response_body) return error;
  Json value;
  try {
    value = core::parse_json_value(*api->response_body);
  } catch (const core::JsonReadError&) {
    return error;
  }
  const Json* message = common::json_member(value, "error");
  if (!message || !message->is_string()) return error;
  // Starting from a copy keeps the status, the body and the other details of the first error.
  core::ApiCallError refined = *api;
  refined.message = message->get<std::string>();
  if (const Json* code = common::json_member(value, "code"); code && code->is_string())
    refined.provider_code = code->get<std::string>();
  return core::CoreError::api_call(std::move(refined));
}

// Gives the text an answer might repeat, which exists only when the request ends in an assistant
// message. An empty text does no harm, because both callers compare it with non-empty content
// only.
std::optional<std::string> xai_echo_text(const Json& request_body) {
  const Json* messages = common::json_member(request_body, "messages");
  if (!messages || !messages->is_array() || messages->empty()) return std::nullopt;
  const Json& last = messages->back();
  const Json* role = common::json_member(last, "role");
  const Json* content = common::json_member(last, "content");
  if (!role || *role != "assistant" || !content || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

core::CoreError xai_stream_error(const Json& error, std::string data) {
  // The error object of the OpenAI shape: message, code or type, wait.
  if (error.is_object()) {
    // The pointer from api() leads into a temporary error, so the copy has to be made within this
    // one statement.
    core::ApiCallError e = *transport::stream_error_from_json(error).api();
    e.response_body = std::move(data);
    return core::CoreError::api_call(std::move(e));
  }
  core::ApiCallError e;
  e.message = error.is_string() ? error.get<std::string>() : "Unknown stream error";
  // For an error that is not an object, the code sits beside "error" in the event, so the raw data
  // is parsed again. If that fails, the error simply has no code.
  try {
    const Json event = core::parse_service_value(data);
    if (const Json* code = common::json_member(event, "code"); code && code->is_string())
      e.provider_code = code->get<std::string>();
  } catch (const core::JsonReadError&) {
  }
  e.response_body = std::move(data);
  return core::CoreError::api_call(std::move(e));
}

namespace {

// Blocks are named after the choice ("text-{key}", "reasoning-{key}"); text
// and tool calls end the open reasoning block. Blocks, tool inputs, usage and
// the Finish are the part builder's.
class XaiStream final : public common::SsePartStream {
 public:
  XaiStream(std::vector<core::Warning> warnings, std::optional<std::string> echo, transport::SseItem first,
            transport::SseDecoder events)
      : SsePartStream(std::move(warnings), std::move(first), std::move(events)), echo_(std::move(echo)) {
    // Starts from the same empty usage that a blocking answer without usage reports.
    parts_.set_usage(xai_empty_usage());
    parts_.keep_usage_after_error();
  }

 private:
  void on_event(transport::SseEvent& event) override {
    // The end marker is not JSON, so it must be caught before the chunk is parsed.
    if (event.data == "[DONE]") return end_stream();
    auto read = read_chunk<XaiStreamChunk>(event, parse_xai_stream_chunk,
                                           [&](const Json& error) { return stream_error(error, event.data); });
    if (!read) return;
    XaiStreamChunk& chunk = *read;

    // Metadata goes out once, from the first chunk with an id or a model. Whatever that chunk
    // lacks is not filled in from later ones.
    if (!metadata_sent_ && (chunk.id || chunk.model)) {
      metadata_sent_ = true;
      parts_.emit(core::ResponseMetadata{chunk.id, common::unix_seconds_to_rfc3339(chunk.created), chunk.model});
    }
    if (chunk.citations)
      for (auto& url : *chunk.citations) parts_.emit(xai_citation_source(std::move(url)));
    if (chunk.usage) parts_.set_usage(convert_xai_usage(*chunk.usage));
    for (auto& choice : chunk.choices)
      handle_choice(choice, chunk.id ? *chunk.id : std::to_string(choice.index.value_or(0)));
  }

  static core::CoreError stream_error(const Json& error, std::string data) {
    return xai_stream_error(error, std::move(data));
  }

  void handle_choice(XaiStreamChoice& choice, const std::string& key) {
    auto& delta = choice.delta;
    if (delta.content && !delta.content->empty()) {
      parts_.close_reasoning();
      // The echo is compared with one delta at a time, not with the text gathered so far. For the
      // echo "Hello", a delta "Hello" is dropped, but "Hel" followed by "lo" is passed on. The
      // reasoning block is closed in either case.
      if (!(echo_ && *echo_ == *delta.content)) parts_.text_delta("text-" + key, std::move(*delta.content));
    }
    if (delta.reasoning_content && !delta.reasoning_content->empty()) {
      std::string id = "reasoning-" + key;
      // Remembers only the previous delta of this block, so "a", "a", "b", "a" comes out as "a",
      // "b", "a". The copy must be stored before the delta is moved out.
      std::string& last = last_reasoning_[id];
      // The service may repeat a reasoning delta.
      if (last != *delta.reasoning_content) {
        last = *delta.reasoning_content;
        parts_.reasoning_delta(id, std::move(*delta.reasoning_content));
      }
    }
    if (delta.tool_calls) {
      parts_.close_reasoning();
      for (auto& call : *delta.tool_calls) tool_call(call);
    }
    if (choice.finish_reason) {
      parts_.set_finish_reason(map_xai_finish_reason(*choice.finish_reason));
      // Tool inputs end as soon as the reason is known, whereas text stays open until on_end.
      // on_end ends them again for a stream that gave no reason.
      parts_.end_tool_inputs(common::tool_input_from_arguments);
    }
  }

  // The first delta of an index names the call; later ids and names are ignored.
  void tool_call(XaiDeltaToolCall& call) {
    // A call without an index counts as index 0, so several such calls would feed the same tool
    // input.
    const std::uint64_t index = call.index ? call.index->value : 0;
    std::optional<std::string> piece = call.function ? std::move(call.function->arguments) : std::nullopt;
    if (!parts_.has_tool_input(index)) {
      parts_.start_tool_input(index, call.id.value_or(""),
                              call.function && call.function->name ? *call.function->name : "");
      // An empty first piece opens the input without sending an empty delta. With "" followed by
      // "{}", the input starts and then gets the single delta "{}".
      if (piece && piece->empty()) return;
    }
    if (piece) parts_.tool_input_delta(index, std::move(*piece));
  }

  // A complete answer without a finish reason reports "other".
  void on_end() override {
    parts_.close_text();
    parts_.close_reasoning();
    parts_.end_tool_inputs(common::tool_input_from_arguments);
    // This must come before the finish below, and it keeps a reason that a choice has already set.
    if (!parts_.finish_reason()) parts_.set_finish_reason({core::UnifiedFinishReason::Other, std::nullopt});
    parts_.finish(std::nullopt);
  }

  std::optional<std::string> echo_;
  std::map<std::string, std::string> last_reasoning_;
  bool metadata_sent_ = false;
};

// Handles a JSON body that came in place of an event stream. It returns its error, unlike the
// first-event check below, which throws.
core::CoreError json_answer_error(const std::string& body, std::uint16_t status) {
  Json value;
  try {
    value = core::parse_service_value(body);
  } catch (const core::JsonReadError& e) {
    return core::core_error_from_json(e);
  }
  if (auto error = xai_error_in_answer(value, body, status)) return std::move(*error);
  return core::CoreError::invalid_response_data("expected SSE stream but got JSON response without an error object");
}

// Returns normally when the first event states no error, and that event is then read as an
// ordinary chunk. A string error keeps the HTTP status; an object error goes to xai_stream_error,
// which is not given one.
void throw_first_event_error(const Json& value, std::string_view data, std::uint16_t status) {
  if (auto error = xai_error_in_answer(value, std::string(data), status)) throw std::move(*error);
  if (const Json* error = common::json_member(value, "error"); error && error->is_object())
    throw xai_stream_error(*error, std::string(data));
}

}  // namespace

std::unique_ptr<core::PartStream> xai_stream_reader(std::vector<core::Warning> warnings, std::optional<std::string> echo,
                                                    transport::SseItem first, transport::SseDecoder events) {
  return std::make_unique<XaiStream>(std::move(warnings), std::move(echo), std::move(first), std::move(events));
}

boost::asio::awaitable<core::StreamResult> open_xai_stream(common::ServiceCall call, Json request_body,
                                                           std::vector<core::Warning> warnings) {
  // Both checks run while the stream is being opened, so their errors reach the caller before any
  // StreamResult exists.
  auto opened = co_await common::open_event_stream(std::move(call), {json_answer_error, throw_first_event_error});
  core::StreamResult result;
  // The echo has to be read before the next line moves the request body away.
  auto echo = xai_echo_text(request_body);
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  result.stream =
      xai_stream_reader(std::move(warnings), std::move(echo), std::move(opened.first), std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::xai
