/*
 * Turns a streamed Mistral answer into parts, and holds the conversions that the blocking call
 * uses as well. open_mistral_stream sends the call and gives the first item and the remaining
 * events to a MistralStream. Its on_event parses each event, and handle_choice splits a delta into
 * signature, thinking, text and tool calls, which it feeds to the part builder. The signature and
 * the open call ids last from event to event until their blocks close. Reasoning ids draw on one
 * atomic stamp shared by the whole process.
 */
#include "providers/mistral/stream.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/json/json_reader.hpp"
#include "providers/common/generated_id.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/response_values.hpp"
#include "providers/common/sse_part_stream.hpp"
#include "providers/common/timestamp.hpp"

namespace drelvo::providers::mistral {

using core::Json;

namespace {

// The highest stamp handed out so far, shared by all streams of the process.
std::atomic<std::uint64_t> last_reasoning_stamp{0};

// The "text" of a {"type": "text", "text": ...} block.
const std::string* text_block_text(const Json& block) {
  const Json* type = common::json_member(block, "type");
  const Json* text = common::json_member(block, "text");
  // Gives null for a block of another type or with a text that is no string, so callers skip it
  // without an error. The returned pointer reaches into `block` and must not outlive it.
  if (!type || *type != "text" || !text || !text->is_string()) return nullptr;
  return &text->get_ref<const std::string&>();
}

std::string joined_text_blocks(const Json& list) {
  std::string text;
  for (const Json& block : list)
    if (const std::string* t = text_block_text(block)) text += *t;
  return text;
}

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

core::FinishReason map_mistral_finish_reason(std::string_view raw) {
  static constexpr common::FinishReasonName kReasons[] = {
      {"stop", core::UnifiedFinishReason::Stop},
      {"length", core::UnifiedFinishReason::Length},
      {"model_length", core::UnifiedFinishReason::Length},
      {"tool_calls", core::UnifiedFinishReason::ToolCalls},
      {"content_filter", core::UnifiedFinishReason::ContentFilter},
      {"error", core::UnifiedFinishReason::Error},
  };
  return common::finish_reason_from_table(raw, kReasons);
}

core::Usage convert_mistral_usage(const UsageResponse& usage) {
  // The service's schema gives the token counts, and a details object's
  // cached count, a default of 0; without any cache member the cache read is
  // unknown, and with it the part that missed the cache.
  std::optional<std::uint32_t> cached;
  const auto& details = usage.prompt_tokens_details;
  const auto& other_details = usage.prompt_token_details;
  // The top-level count wins over both details objects, even when it is 0. With a prompt of 100
  // and num_cached_tokens 30, cache_read is 30 and no_cache is 70; with no cache member at all,
  // both stay empty.
  if (usage.num_cached_tokens) cached = *usage.num_cached_tokens;
  else if (details && details->cached_tokens) cached = *details->cached_tokens;
  else if (other_details && other_details->cached_tokens) cached = *other_details->cached_tokens;
  else if (details || other_details) cached = 0;
  const std::uint32_t prompt = usage.prompt_tokens.value_or(0);

  core::Usage out;
  out.input_tokens.total = prompt;
  // Unsigned subtraction needs the guard: 10 prompt tokens less 12 cached ones would come out as
  // 4294967294.
  if (cached) out.input_tokens.no_cache = prompt > *cached ? prompt - *cached : 0;
  out.input_tokens.cache_read = cached;
  out.output_tokens.total = usage.completion_tokens.value_or(0);
  // The raw form is made from the record as read, so it still shows which counts were absent where
  // the totals above say 0.
  out.raw = serialize_mistral_usage_response(usage);
  return out;
}

std::optional<std::string> mistral_message_text(const std::optional<Json>& content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return unless_empty(content->get<std::string>());
  if (content->is_array()) return unless_empty(joined_text_blocks(*content));
  return std::nullopt;
}

std::optional<std::string> mistral_message_thinking(const std::optional<Json>& content) {
  if (!content || !content->is_array()) return std::nullopt;
  std::string text;
  for (const Json& element : *content) {
    const Json* type = common::json_member(element, "type");
    const Json* thinking = common::json_member(element, "thinking");
    // Only a list of blocks counts as thinking; an element whose "thinking" is a plain string adds
    // nothing.
    if (type && *type == "thinking" && thinking && thinking->is_array()) text += joined_text_blocks(*thinking);
  }
  return unless_empty(std::move(text));
}

std::optional<std::string> mistral_thinking_signature(const std::optional<Json>& content) {
  if (!content || !content->is_array()) return std::nullopt;
  // Stays empty until a signature string is found, so a signature of "" is still a signature,
  // unlike the text helpers, which turn "" into nothing.
  std::optional<std::string> signature;
  for (const Json& element : *content) {
    const Json* type = common::json_member(element, "type");
    const Json* piece = common::json_member(element, "signature");
    if (!type || *type != "thinking" || !piece || !piece->is_string()) continue;
    signature = signature.value_or("") + piece->get_ref<const std::string&>();
  }
  return signature;
}

std::optional<Json> mistral_reasoning_metadata(const std::optional<std::string>& signature) {
  if (!signature) return std::nullopt;
  return Json{{"mistral", {{"signature", *signature}}}};
}

std::string mistral_tool_call_id(std::optional<std::string> given) {
  // An empty id counts as none, since it could not tell one call from another.
  if (given && !given->empty()) return std::move(*given);
  return common::generated_id();
}

std::string next_mistral_reasoning_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge stamp when cast;
  // 0 lets the last stamp plus one take over.
  const std::uint64_t now = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  std::uint64_t last = last_reasoning_stamp.load(std::memory_order_relaxed);
  std::uint64_t stamp = 0;
  do {
    // With 500 as the last stamp, a clock at 500 or 480 gives 501, and a clock at 730 gives 730.
    stamp = now > last ? now : last + 1;
  } while (!last_reasoning_stamp.compare_exchange_weak(last, stamp, std::memory_order_relaxed));
  return "rc-" + std::to_string(stamp);
}

namespace {

constexpr std::string_view kTextId = "0";

// Thinking and text alternate: each ends the other's open block. Every
// text block is "0"; each reasoning block gets a new id. Blocks, the
// Finish ("error" after an Error part) and usage are the part builder's.
class MistralStream final : public common::SsePartStream {
 public:
  MistralStream(std::vector<core::Warning> warnings, transport::SseItem first, transport::SseDecoder events)
      : SsePartStream(std::move(warnings), std::move(first), std::move(events)) {}

 private:
  void on_event(transport::SseEvent& event) override {
    // The end marker is not JSON, so it must be caught before the chunk parser sees it.
    if (event.data == "[DONE]") return end_stream();
    auto read = read_chunk<StreamChunk>(event, parse_mistral_stream_chunk, transport::stream_error_from_json);
    if (!read) return;
    StreamChunk& chunk = *read;

    // The metadata goes out once, from the first chunk with an id or a model; the flag keeps later
    // chunks from repeating it.
    if (!metadata_sent_ && (chunk.id || chunk.model)) {
      metadata_sent_ = true;
      parts_.emit(core::ResponseMetadata{chunk.id, common::unix_seconds_to_rfc3339(chunk.created), chunk.model});
    }
    // Usage is read apart from the choices, so a chunk whose choices list is empty can still
    // deliver it.
    if (chunk.usage) parts_.set_usage(convert_mistral_usage(*chunk.usage));
    for (auto& choice : chunk.choices) handle_choice(choice);
  }

  void handle_choice(StreamChoice& choice) {
    auto& delta = choice.delta;
    // A signature that comes after its block has closed opens a block of
    // its own, without text, so that it is not lost.
    auto signature = mistral_thinking_signature(delta.content);
    auto thinking = mistral_message_thinking(delta.content);
    // Pieces add up over deltas: "ab" and then "cd" leave "abcd" for the close of the block. This
    // must come before the text below, which may close the block in the same delta.
    if (signature) signature_ = signature_.value_or("") + *signature;
    // A signature is only ever held with a reasoning block opened for it, so there is a block to
    // carry it when it is closed.
    if ((thinking || signature) && !parts_.open_reasoning_id()) {
      parts_.close_text();
      parts_.open_reasoning(next_mistral_reasoning_id());
    }
    if (thinking) parts_.reasoning_delta("", std::move(*thinking));
    // A delta with both thinking and text gives the thinking first; the text then ends the
    // reasoning block.
    if (auto text = mistral_message_text(delta.content)) {
      close_reasoning();
      parts_.text_delta(kTextId, std::move(*text));
    }
    if (delta.tool_calls)
      for (auto& call : *delta.tool_calls) tool_call_delta(call);
    // Open blocks are closed before the reason is set. on_end closes again, by which time the
    // signature and the call list are normally empty.
    if (choice.finish_reason) {
      close_blocks();
      parts_.set_finish_reason(map_mistral_finish_reason(*choice.finish_reason));
    }
  }

  // A call comes whole in one delta, or split over deltas of one index of
  // which only the first has the id. A new id at an index whose call had
  // one is the next call. Calls end with the answer.
  void tool_call_delta(DeltaToolCall& call) {
    // Calls sent without an index all fall on 0, where only a differing id separates them.
    const std::uint64_t index = call.index.value_or(0);
    const auto open = std::find_if(call_ids_.begin(), call_ids_.end(), [&](const auto& e) { return e.first == index; });
    // If index 0 holds id "a", a delta with "a" or with no id continues that call, and one with
    // "b" starts the next. A call that began without a service id is continued even when an id
    // turns up later.
    const bool new_id = call.id && !call.id->empty() && open != call_ids_.end() && open->second &&
                        *open->second != *call.id;
    if (open == call_ids_.end() || new_id) {
      if (new_id) {
        // The old call must end before another starts at the same index. The erase makes `open`
        // invalid, so it is not used after this.
        parts_.end_tool_input(index, common::tool_input_from_arguments);
        call_ids_.erase(open);
      }
      // Noted before the id is moved into the list; the start above that move works on a copy.
      const bool given = call.id && !call.id->empty();
      parts_.start_tool_input(index, mistral_tool_call_id(call.id), std::move(call.function.name));
      // Only the service's id is remembered. A generated one stored here would differ from any id
      // the service sends later and split the call in two.
      call_ids_.emplace_back(index, given ? std::move(call.id) : std::nullopt);
    }
    if (!call.function.arguments.empty()) parts_.tool_input_delta(index, std::move(call.function.arguments));
  }

  // The signature leaves with the closing of its block and is then dropped, so the next block
  // cannot inherit it. Plain text deltas come through here too, with no reasoning block open.
  void close_reasoning() {
    parts_.close_reasoning(mistral_reasoning_metadata(signature_));
    signature_.reset();
  }

  void close_blocks() {
    parts_.close_text();
    close_reasoning();
    parts_.end_tool_inputs(common::tool_input_from_arguments);
    // With the list empty, a later delta at a used index starts a new call.
    call_ids_.clear();
  }

  void on_end() override {
    // Covers a stream that ends without a finish reason and so has blocks still open.
    close_blocks();
    parts_.finish(Json{{"mistral", Json::object()}});
  }

  std::optional<std::string> signature_;
  // The open calls by index, with the id the service gave.
  std::vector<std::pair<std::uint64_t, std::optional<std::string>>> call_ids_;
  bool metadata_sent_ = false;
};

}  // namespace

std::unique_ptr<core::PartStream> mistral_stream_reader(std::vector<core::Warning> warnings, transport::SseItem first,
                                                        transport::SseDecoder events) {
  return std::make_unique<MistralStream>(std::move(warnings), std::move(first), std::move(events));
}

boost::asio::awaitable<core::StreamResult> open_mistral_stream(common::ServiceCall call, Json request_body,
                                                               std::vector<core::Warning> warnings) {
  auto opened = co_await common::open_event_stream(std::move(call));
  core::StreamResult result;
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  // Opening has already taken the first item off the stream, so the reader gets it separately from
  // the events that follow.
  result.stream = mistral_stream_reader(std::move(warnings), std::move(opened.first), std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::mistral
