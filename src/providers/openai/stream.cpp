#include "providers/openai/stream.hpp"

#include <deque>
#include <map>

#include "core/json/json_reader.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/model.hpp"
#include "transport/retry_policy.hpp"
#include "transport/sse_decoder.hpp"

namespace drelvo::providers::openai {

using core::CoreError;
using core::Json;
using core::StreamPart;

namespace {

constexpr std::string_view kTextId = "0";
constexpr std::string_view kReasoningId = "reasoning-0";

struct PendingToolCall {
  std::string id;
  std::string tool_name;
  std::string arguments;
};

// The value's "error" member, when the data is a JSON object holding one.
const Json* error_member(const Json& value) { return common::json_member(value, "error"); }

class OpenAIChatStream final : public core::PartStream {
 public:
  OpenAIChatStream(std::vector<core::Warning> warnings, bool include_raw_chunks,
                   std::optional<std::string> stream_usage_key, transport::SseItem first, transport::SseDecoder events)
      : include_raw_chunks_(include_raw_chunks),
        stream_usage_key_(std::move(stream_usage_key)),
        first_item_(std::move(first)),
        events_(std::move(events)) {
    pending_.push_back(StreamPart::StreamStart{std::move(warnings)});
  }

  boost::asio::awaitable<std::optional<core::StreamItem>> next() override {
    while (pending_.empty() && events_) {
      if (first_item_) {
        auto item = std::move(*first_item_);
        first_item_.reset();
        handle(std::move(item));
      } else {
        // Kept out of a conditional expression: g++ 12 mishandles co_await there.
        auto item = co_await events_->next();
        handle(std::move(item));
      }
    }
    if (pending_.empty()) co_return std::nullopt;
    core::StreamItem item(std::move(pending_.front()));
    pending_.pop_front();
    co_return item;
  }

 private:
  void emit(StreamPart part) { pending_.push_back(std::move(part)); }

  void fail(CoreError error) {
    emit(StreamPart::Error{std::move(error)});
    errored_ = true;
    end();
  }

  void handle(transport::SseItem item) {
    if (const auto* error = std::get_if<transport::SseError>(&item))
      return fail(CoreError::invalid_response_data(error->display()));
    if (std::holds_alternative<transport::SseEnd>(item)) return end();
    auto& event = std::get<transport::SseEvent>(item);
    if (event.data == "[DONE]") return end();

    Json value;
    try {
      value = core::parse_json_value(event.data);
    } catch (const core::JsonReadError& e) {
      return fail(core::core_error_from_json(e));
    }
    if (include_raw_chunks_) emit(StreamPart::Raw{value});
    if (const Json* error = error_member(value)) return fail(transport::stream_error_from_json(*error));

    const Json* usage_value = nullptr;
    if (stream_usage_key_) {
      const Json* holder = common::json_member(value, *stream_usage_key_);
      usage_value = holder ? common::json_member(*holder, "usage") : nullptr;
    } else {
      usage_value = common::json_member(value, "usage");
    }
    std::optional<UsageResponse> usage_record;
    if (usage_value) {
      try {
        usage_record = openai_usage_response_from_value(*usage_value);
      } catch (const core::JsonReadError&) {
        // A usage this reader cannot use is left out; the chunk still counts.
      }
    }

    StreamChunk chunk;
    try {
      chunk = openai_stream_chunk_from_value(value);
    } catch (const core::JsonReadError& e) {
      return fail(core::core_error_from_json(e));
    }

    if (!metadata_sent_ && (chunk.id || chunk.model)) {
      std::optional<std::string> timestamp;
      if (chunk.created && *chunk.created <= static_cast<std::uint64_t>(INT64_MAX))
        timestamp = common::rfc3339_from_unix_seconds(static_cast<std::int64_t>(*chunk.created));
      emit(core::ResponseMetadata{std::move(chunk.id), std::move(timestamp), std::move(chunk.model)});
      metadata_sent_ = true;
    }
    if (usage_record) {
      usage_ = convert_openai_usage(*usage_record, *usage_value);
      usage_record_ = std::move(usage_record);
    }
    for (auto& choice : chunk.choices) handle_choice(choice);
  }

  void handle_choice(StreamChoice& choice) {
    if (auto content = logprobs_content(choice.logprobs)) logprobs_ = std::move(content);
    auto& delta = choice.delta;

    auto& reasoning = delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
    if (reasoning && !reasoning->empty()) {
      if (!reasoning_open_) {
        emit(StreamPart::ReasoningStart{std::string(kReasoningId), std::nullopt});
        reasoning_open_ = true;
      }
      emit(StreamPart::ReasoningDelta{std::string(kReasoningId), std::move(*reasoning), std::nullopt});
    }

    if (delta.content) {
      close_reasoning();
      if (!text_open_) {
        emit(StreamPart::TextStart{std::string(kTextId), std::nullopt});
        text_open_ = true;
      }
      emit(StreamPart::TextDelta{std::string(kTextId), std::move(*delta.content), std::nullopt});
    }

    if (delta.tool_calls) {
      close_reasoning();
      for (auto& call : *delta.tool_calls) handle_tool_call(call);
    }

    if (delta.annotations)
      for (std::size_t i = 0; i < delta.annotations->size(); ++i)
        if (auto source = url_citation_source((*delta.annotations)[i], i)) emit(std::move(*source));

    if (choice.finish_reason) {
      close_reasoning();
      close_text();
      emit_tool_calls();
      finish_ = map_openai_finish_reason(*choice.finish_reason);
    }
  }

  void handle_tool_call(DeltaToolCall& call) {
    const std::uint64_t index = call.index.value;
    std::optional<std::string> fragment = call.function ? std::move(call.function->arguments) : std::nullopt;
    auto it = tool_calls_.find(index);
    if (it == tool_calls_.end()) {
      PendingToolCall pending;
      pending.id = call.id.value_or("");
      pending.tool_name = call.function && call.function->name ? *call.function->name : "";
      it = tool_calls_.emplace(index, std::move(pending)).first;
      tool_order_.push_back(index);
      emit(StreamPart::ToolInputStart{it->second.id, it->second.tool_name, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt});
      if (!fragment || fragment->empty()) return;
    } else if (!fragment) {
      return;
    }
    it->second.arguments += *fragment;
    emit(StreamPart::ToolInputDelta{it->second.id, std::move(*fragment), std::nullopt});
  }

  void close_reasoning() {
    if (!reasoning_open_) return;
    emit(StreamPart::ReasoningEnd{std::string(kReasoningId), std::nullopt});
    reasoning_open_ = false;
  }

  void close_text() {
    if (!text_open_) return;
    emit(StreamPart::TextEnd{std::string(kTextId), std::nullopt});
    text_open_ = false;
  }

  void emit_tool_calls() {
    for (const auto index : tool_order_) {
      auto& call = tool_calls_.at(index);
      emit(StreamPart::ToolInputEnd{call.id, std::nullopt});
      core::OutputContent::ToolCall done;
      done.tool_call_id = call.id;
      done.tool_name = std::move(call.tool_name);
      done.input = tool_input_from_arguments(call.arguments);
      emit(std::move(done));
    }
    tool_calls_.clear();
    tool_order_.clear();
  }

  // Closes what is open, emits the Finish part and stops reading, which
  // releases the response.
  void end() {
    close_reasoning();
    close_text();
    emit_tool_calls();
    StreamPart::Finish finish;
    if (errored_) {
      finish.finish_reason = {core::UnifiedFinishReason::Error, std::nullopt};
    } else {
      finish.finish_reason = finish_.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
      if (usage_) finish.usage = std::move(*usage_);
    }
    finish.provider_metadata = openai_provider_metadata(logprobs_, usage_record_ ? &*usage_record_ : nullptr);
    emit(std::move(finish));
    first_item_.reset();
    events_.reset();
  }

  bool include_raw_chunks_;
  std::optional<std::string> stream_usage_key_;
  std::optional<transport::SseItem> first_item_;
  std::optional<transport::SseDecoder> events_;  // reset once the stream has ended

  std::deque<StreamPart> pending_;
  bool text_open_ = false;
  bool reasoning_open_ = false;
  bool metadata_sent_ = false;
  bool errored_ = false;
  std::map<std::uint64_t, PendingToolCall> tool_calls_;
  std::vector<std::uint64_t> tool_order_;
  std::optional<core::Usage> usage_;
  std::optional<UsageResponse> usage_record_;
  std::optional<core::FinishReason> finish_;
  std::optional<Json> logprobs_;
};

}  // namespace

boost::asio::awaitable<core::StreamResult> open_chat_stream(common::ServiceCall call, Json request_body,
                                                            std::vector<core::Warning> warnings,
                                                            const core::CallOptions& options,
                                                            std::optional<std::string> stream_usage_key) {
  auto opened = co_await common::open_event_stream(std::move(call));
  core::StreamResult result;
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  result.stream = std::make_unique<OpenAIChatStream>(std::move(warnings), options.include_raw_chunks.value_or(false),
                                                     std::move(stream_usage_key), std::move(opened.first),
                                                     std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::openai
