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
using core::StreamPart;

namespace {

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

core::Usage convert_xai_usage(const XaiUsageResponse& usage) {
  const std::uint32_t prompt = usage.prompt_tokens.value_or(0);
  const auto& prompt_details = usage.prompt_tokens_details;
  const std::uint32_t cached = prompt_details ? prompt_details->cached_tokens.value_or(0) : 0;
  const std::uint32_t completion = usage.completion_tokens.value_or(0);
  const auto& completion_details = usage.completion_tokens_details;
  const std::uint32_t reasoning = completion_details ? completion_details->reasoning_tokens.value_or(0) : 0;

  core::Usage out;
  // A cached count above the prompt's is counted on top of it.
  if (cached > prompt) {
    out.input_tokens.total = core::add_token_counts(prompt, cached);
    out.input_tokens.no_cache = prompt;
  } else {
    out.input_tokens.total = prompt;
    out.input_tokens.no_cache = prompt - cached;
  }
  out.input_tokens.cache_read = cached;
  out.output_tokens.total = core::add_token_counts(completion, reasoning);
  out.output_tokens.text = completion;
  out.output_tokens.reasoning = reasoning;
  out.raw = serialize_xai_usage_response(usage);
  return out;
}

core::Usage xai_empty_usage() {
  core::Usage usage;
  usage.input_tokens = {0, 0, 0, 0, std::nullopt, std::nullopt};
  usage.output_tokens = {0, std::nullopt, std::nullopt, std::nullopt, 0, 0};
  return usage;
}

core::OutputContent::Source xai_citation_source(std::string url) {
  const std::uint64_t n = xai_source_counter.fetch_add(1, std::memory_order_relaxed);
  return core::OutputContent::Source{"xai-source-" + std::to_string(n), "url", std::move(url), std::nullopt,
                                     std::nullopt};
}

std::optional<core::CoreError> xai_error_in_answer(const Json& value, std::string body, std::uint16_t status) {
  const Json* error = common::json_member(value, "error");
  if (!error || !error->is_string()) return std::nullopt;
  core::ApiCallError e;
  e.message = error->get<std::string>();
  if (const Json* code = common::json_member(value, "code"); code && code->is_string()) e.provider_code = code->get<std::string>();
  e.status_code = status;
  e.response_body = std::move(body);
  return core::CoreError::api_call(std::move(e));
}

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
  core::ApiCallError refined = *api;
  refined.message = message->get<std::string>();
  if (const Json* code = common::json_member(value, "code"); code && code->is_string())
    refined.provider_code = code->get<std::string>();
  return core::CoreError::api_call(std::move(refined));
}

std::optional<std::string> xai_echo_text(const Json& request_body) {
  const Json* messages = common::json_member(request_body, "messages");
  if (!messages || !messages->is_array() || messages->empty()) return std::nullopt;
  const Json& last = messages->back();
  const Json* role = common::json_member(last, "role");
  const Json* content = common::json_member(last, "content");
  if (!role || *role != "assistant" || !content || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

namespace {

// Blocks are named after the choice ("text-{key}", "reasoning-{key}") and
// stay open to the end, except that text and tool calls end the reasoning
// block opened last; so several may be open at once and the part builder's
// single text and reasoning slots are not used. Tool inputs are the part
// builder's.
class XaiStream final : public common::SsePartStream {
 public:
  XaiStream(std::vector<core::Warning> warnings, std::optional<std::string> echo, transport::SseItem first,
            transport::SseDecoder events)
      : SsePartStream(std::move(warnings), std::move(first), std::move(events)), echo_(std::move(echo)) {}

 private:
  void on_event(transport::SseEvent& event) override {
    if (event.data == "[DONE]") return end_stream();
    auto parsed = event_json(event);
    if (!parsed) return;
    Json& value = *parsed;
    if (const Json* error = common::json_member(value, "error")) {
      core::ApiCallError e;
      e.message = error->is_string() ? error->get<std::string>() : "Unknown stream error";
      e.response_body = std::move(event.data);
      return fail(core::CoreError::api_call(std::move(e)));
    }
    auto read = read_event(value, xai_stream_chunk_from_value);
    if (!read) return;
    auto& chunk = *read;

    if (!metadata_sent_ && (chunk.id || chunk.model)) {
      metadata_sent_ = true;
      parts_.emit(core::ResponseMetadata{chunk.id, common::unix_seconds_to_rfc3339(chunk.created), chunk.model});
    }
    if (chunk.citations)
      for (auto& url : *chunk.citations) parts_.emit(xai_citation_source(std::move(url)));
    if (chunk.usage) usage_ = convert_xai_usage(*chunk.usage);
    for (auto& choice : chunk.choices)
      handle_choice(choice, chunk.id ? *chunk.id : std::to_string(choice.index.value_or(0)));
  }

  void handle_choice(XaiStreamChoice& choice, const std::string& key) {
    auto& delta = choice.delta;
    if (delta.content && !delta.content->empty()) {
      close_reasoning();
      if (!(echo_ && *echo_ == *delta.content)) {
        std::string id = "text-" + key;
        if (blocks_.try_emplace(id, false).second) parts_.emit(StreamPart::TextStart{id, std::nullopt});
        parts_.emit(StreamPart::TextDelta{std::move(id), std::move(*delta.content), std::nullopt});
      }
    }
    if (delta.reasoning_content && !delta.reasoning_content->empty()) reasoning(key, std::move(*delta.reasoning_content));
    if (delta.tool_calls) {
      close_reasoning();
      for (auto& call : *delta.tool_calls) tool_call(call);
    }
    if (choice.finish_reason) {
      parts_.set_finish_reason(map_xai_finish_reason(*choice.finish_reason));
      parts_.end_tool_inputs(common::tool_input_from_arguments);
    }
  }

  void reasoning(const std::string& key, std::string text) {
    std::string id = "reasoning-" + key;
    std::string& last = last_reasoning_[id];
    if (last == text) return;  // the service may repeat a reasoning delta
    last = text;
    if (blocks_.try_emplace(id, false).second) {
      open_reasoning_ = id;
      parts_.emit(StreamPart::ReasoningStart{id, std::nullopt});
    }
    parts_.emit(StreamPart::ReasoningDelta{std::move(id), std::move(text), std::nullopt});
  }

  void close_reasoning() {
    if (!open_reasoning_) return;
    bool& ended = blocks_[*open_reasoning_];
    if (!ended) {
      ended = true;
      parts_.emit(StreamPart::ReasoningEnd{*open_reasoning_, std::nullopt});
    }
    open_reasoning_.reset();
  }

  // The first delta of an index names the call; later ids and names are ignored.
  void tool_call(XaiDeltaToolCall& call) {
    const std::uint64_t index = call.index ? call.index->value : 0;
    std::optional<std::string> piece = call.function ? std::move(call.function->arguments) : std::nullopt;
    if (!parts_.has_tool_input(index)) {
      parts_.start_tool_input(index, call.id.value_or(""),
                              call.function && call.function->name ? *call.function->name : "");
      if (piece && piece->empty()) return;
    }
    if (piece) parts_.tool_input_delta(index, std::move(*piece));
  }

  // An error changes neither the finish reason nor the usage reported.
  void on_end() override {
    for (const auto& [id, ended] : blocks_) {
      if (ended) continue;
      if (id.starts_with("reasoning-")) parts_.emit(StreamPart::ReasoningEnd{id, std::nullopt});
      else parts_.emit(StreamPart::TextEnd{id, std::nullopt});
    }
    parts_.end_tool_inputs(common::tool_input_from_arguments);
    StreamPart::Finish finish;
    finish.finish_reason =
        parts_.finish_reason().value_or(core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt});
    finish.usage = usage_ ? std::move(*usage_) : xai_empty_usage();
    parts_.emit(std::move(finish));
  }

  std::optional<std::string> echo_;
  std::map<std::string, bool> blocks_;  // id -> ended
  std::optional<std::string> open_reasoning_;
  std::map<std::string, std::string> last_reasoning_;
  std::optional<core::Usage> usage_;
  bool metadata_sent_ = false;
};

core::CoreError json_answer_error(const std::string& body, std::uint16_t status) {
  Json value;
  try {
    value = core::parse_json_value(body);
  } catch (const core::JsonReadError& e) {
    return core::core_error_from_json(e);
  }
  if (auto error = xai_error_in_answer(value, body, status)) return std::move(*error);
  return core::CoreError::invalid_response_data("expected SSE stream but got JSON response without an error object");
}

void throw_first_event_error(const Json& value, std::string_view data, std::uint16_t status) {
  if (auto error = xai_error_in_answer(value, std::string(data), status)) throw std::move(*error);
}

}  // namespace

std::unique_ptr<core::PartStream> xai_stream_reader(std::vector<core::Warning> warnings, std::optional<std::string> echo,
                                                    transport::SseItem first, transport::SseDecoder events) {
  return std::make_unique<XaiStream>(std::move(warnings), std::move(echo), std::move(first), std::move(events));
}

boost::asio::awaitable<core::StreamResult> open_xai_stream(common::ServiceCall call, Json request_body,
                                                           std::vector<core::Warning> warnings) {
  auto opened = co_await common::open_event_stream(std::move(call), {json_answer_error, throw_first_event_error});
  core::StreamResult result;
  auto echo = xai_echo_text(request_body);
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  result.stream =
      xai_stream_reader(std::move(warnings), std::move(echo), std::move(opened.first), std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::xai
