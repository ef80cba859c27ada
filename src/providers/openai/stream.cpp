#include "providers/openai/stream.hpp"

#include <algorithm>
#include <utility>

#include "core/json/json_reader.hpp"
#include "core/model/refusal.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/sse_part_stream.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/model.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::openai {

using core::Json;
using core::StreamPart;

namespace {

constexpr std::string_view kTextId = "0";
constexpr std::string_view kReasoningId = "reasoning-0";

// The OpenAI chunk handling; the blocks, tool inputs and the Finish are the
// part builder's.
class OpenAIChatStream final : public common::SsePartStream {
 public:
  OpenAIChatStream(std::vector<core::Warning> warnings, bool include_raw_chunks,
                   std::optional<std::string> stream_usage_key, transport::SseItem first, transport::SseDecoder events)
      : SsePartStream(std::move(warnings), std::move(first), std::move(events)),
        include_raw_chunks_(include_raw_chunks),
        stream_usage_key_(std::move(stream_usage_key)) {}

 private:
  void on_event(transport::SseEvent& event) override {
    if (event.data == "[DONE]") return end_stream();

    // The raw chunk, and a usage under a key of the service's own, need the
    // whole value; the chunk itself is read from the text.
    std::optional<Json> value;
    const bool own_usage_key = stream_usage_key_ && *stream_usage_key_ != "x_groq";
    if (include_raw_chunks_ || own_usage_key) {
      value = event_json(event);
      if (!value) return;
      if (include_raw_chunks_) parts_.emit(StreamPart::Raw{*value});
    }
    auto read = read_chunk<StreamChunk>(event, parse_openai_stream_chunk, transport::stream_error_from_json);
    if (!read) return;
    StreamChunk& chunk = *read;
    if (chunk.object == "error") return fail_with_error_event(event);

    take_metadata(chunk);
    if (auto usage = chunk_usage(chunk, value)) {
      parts_.set_usage(convert_openai_usage(usage->record, std::move(usage->raw)));
      usage_record_ = std::move(usage->record);
    }
    // Like the blocking reader, only the first choice counts.
    for (auto& choice : chunk.choices)
      if (!choice.index || choice.index->value == 0) handle_choice(choice);
  }

  // The event is the service's error object itself.
  void fail_with_error_event(const transport::SseEvent& event) {
    if (auto value = event_json(event)) fail(transport::stream_error_from_json(*value));
  }

  // Each member from the first chunk that carries it: Azure's first chunk
  // (its prompt filter results) has them empty. A chunk that adds one sends
  // them all again.
  void take_metadata(StreamChunk& chunk) {
    bool added = false;
    auto take = [&added](std::optional<std::string>& slot, std::optional<std::string>& given) {
      if (slot || !given || given->empty()) return;
      slot = std::move(given);
      added = true;
    };
    take(metadata_.id, chunk.id);
    take(metadata_.model_id, chunk.model);
    auto timestamp = chunk.created && *chunk.created != 0 ? common::unix_seconds_to_rfc3339(chunk.created) : std::nullopt;
    take(metadata_.timestamp, timestamp);
    if (added) parts_.emit(metadata_);
  }

  // Where the profile keeps the usage; one that cannot be read under a key
  // of the service's own is left out.
  std::optional<common::WithRaw<UsageResponse>> chunk_usage(StreamChunk& chunk, const std::optional<Json>& value) {
    if (!stream_usage_key_) return std::move(chunk.usage);
    if (*stream_usage_key_ == "x_groq") return chunk.x_groq ? std::move(chunk.x_groq->usage) : std::nullopt;
    const Json* holder = common::json_member(*value, *stream_usage_key_);
    const Json* usage = holder ? common::json_member(*holder, "usage") : nullptr;
    if (!usage) return std::nullopt;
    common::WithRaw<UsageResponse> read;
    try {
      from_json_value(*usage, read);
    } catch (const core::JsonReadError&) {
      return std::nullopt;
    }
    return read;
  }

  void handle_choice(StreamChoice& choice) {
    if (auto content = logprobs_content(choice.logprobs)) logprobs_ = std::move(content);
    auto& delta = choice.delta;

    auto& reasoning = delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
    if (reasoning && !reasoning->empty()) parts_.reasoning_delta(kReasoningId, std::move(*reasoning));

    if (delta.content) text_delta(std::move(*delta.content), std::nullopt);
    if (delta.refusal) text_delta(std::move(*delta.refusal), core::refusal_metadata());

    if (delta.tool_calls) {
      parts_.close_reasoning();
      for (auto& call : *delta.tool_calls) handle_tool_call(call);
    }

    if (delta.annotations)
      for (std::size_t i = 0; i < delta.annotations->size(); ++i)
        if (auto source = url_citation_source((*delta.annotations)[i], i)) parts_.emit(std::move(*source));

    if (choice.finish_reason) {
      close_blocks();
      parts_.set_finish_reason(map_openai_finish_reason(*choice.finish_reason));
    }
  }

  void text_delta(std::string text, std::optional<Json> provider_metadata) {
    parts_.close_reasoning();
    parts_.text_delta(kTextId, std::move(text), std::move(provider_metadata));
  }

  // The first delta of an index names the call; the rest carry arguments.
  void handle_tool_call(DeltaToolCall& call) {
    const std::uint64_t index = tool_key(call);
    std::optional<std::string> fragment = call.function ? std::move(call.function->arguments) : std::nullopt;
    if (!parts_.has_tool_input(index)) {
      parts_.start_tool_input(index, call.id.value_or(""),
                              call.function && call.function->name ? *call.function->name : "");
      open_tool_ = {index, call.id.value_or("")};
      if (fragment && fragment->empty()) return;
    }
    if (fragment) parts_.tool_input_delta(index, std::move(*fragment));
  }

  // The call a delta belongs to. A delta without an index continues the call
  // opened last, unless it names another id: then it starts a call of its
  // own, under a key no index has taken.
  std::uint64_t tool_key(const DeltaToolCall& call) {
    if (call.index) {
      next_free_key_ = std::max(next_free_key_, call.index->value + 1);
      return call.index->value;
    }
    const bool continues = open_tool_ && parts_.has_tool_input(open_tool_->first) &&
                           (!call.id || call.id->empty() || *call.id == open_tool_->second);
    return continues ? open_tool_->first : next_free_key_++;
  }

  void close_blocks() {
    parts_.close_reasoning();
    parts_.close_text();
    parts_.end_tool_inputs(tool_input_from_arguments);
  }

  void on_end() override {
    close_blocks();
    parts_.finish(openai_provider_metadata(logprobs_, usage_record_ ? &*usage_record_ : nullptr));
  }

  bool include_raw_chunks_;
  std::optional<std::string> stream_usage_key_;
  core::ResponseMetadata metadata_;
  // The key and id of the call started last, and the first key no index took.
  std::optional<std::pair<std::uint64_t, std::string>> open_tool_;
  std::uint64_t next_free_key_ = 0;
  std::optional<UsageResponse> usage_record_;
  std::optional<Json> logprobs_;
};

}  // namespace

std::unique_ptr<core::PartStream> chat_stream_reader(std::vector<core::Warning> warnings, bool include_raw_chunks,
                                                     std::optional<std::string> stream_usage_key,
                                                     transport::SseItem first, transport::SseDecoder events) {
  return std::make_unique<OpenAIChatStream>(std::move(warnings), include_raw_chunks, std::move(stream_usage_key),
                                            std::move(first), std::move(events));
}

boost::asio::awaitable<core::StreamResult> open_chat_stream(common::ServiceCall call, Json request_body,
                                                            std::vector<core::Warning> warnings,
                                                            const core::CallOptions& options,
                                                            std::optional<std::string> stream_usage_key) {
  auto opened = co_await common::open_event_stream(std::move(call));
  core::StreamResult result;
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  result.stream = chat_stream_reader(std::move(warnings), options.include_raw_chunks.value_or(false),
                                     std::move(stream_usage_key), std::move(opened.first), std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::openai
