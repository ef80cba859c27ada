/*
 * Turns the event-stream frames of a streamed Converse answer into stream parts. Each frame enters
 * at on_frame, which ends the stream on an error or parses the payload and hands it to the handler
 * of its event. The handlers share one part builder, where tool inputs are keyed by block number,
 * and text and reasoning by that number as decimal text. Signatures, redacted data and response
 * metadata are held in members until close_reasoning and on_end attach them.
 */
#include "providers/bedrock/stream.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/text/utf8.hpp"
#include "providers/bedrock/wire.hpp"
#include "providers/common/frame_part_stream.hpp"
#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::bedrock {

using core::Json;

namespace {

// Exceptions the service invites a retry of.
constexpr std::string_view kRetryableExceptions[] = {"throttlingException", "serviceUnavailableException"};

// Only non-negative integers count as an index; a negative, fractional or string value reads as
// absent, and the caller picks the fallback.
std::optional<std::uint64_t> block_index(const Json& payload) {
  const Json* index = common::json_member(payload, "contentBlockIndex");
  if (index && index->is_number_unsigned()) return index->get<std::uint64_t>();
  if (index && index->is_number_integer() && index->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(index->get<std::int64_t>());
  return std::nullopt;
}

// Accepts a null value so that lookups can be chained without a check at each step. The result
// points into the given value, so it is valid only while the payload lives.
const std::string* text_member(const Json* value, std::string_view key) {
  const Json* member = value ? common::json_member(*value, key) : nullptr;
  return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

// The exception a frame carries: code from its headers, message from the
// payload's "message" when it has one. Headers and payload are bytes: what
// is not UTF-8 becomes U+FFFD, so that the error is still text.
core::CoreError exception_error(const transport::EventStreamFrameView& frame) {
  core::ApiCallError error;
  auto code = frame.header(":exception-type");
  if (!code) code = frame.header(":error-code");
  if (code) error.provider_code = core::utf8_lossy(*code);
  std::string payload_text = core::utf8_lossy(frame.payload);
  try {
    const Json payload = core::parse_service_value(payload_text);
    if (const std::string* message = text_member(&payload, "message")) error.message = *message;
  } catch (const core::JsonReadError&) {
  }
  // The fallbacks run in order: payload message, error-message header, then a fixed text. With no
  // message and no code the result is "the service sent an exception: unknown", so the error is
  // never without text.
  if (error.message.empty()) error.message = core::utf8_lossy(frame.header(":error-message").value_or(""));
  if (error.message.empty()) error.message = "the service sent an exception: " + error.provider_code.value_or("unknown");
  error.response_body = std::move(payload_text);
  error.is_retryable = code && std::find(std::begin(kRetryableExceptions), std::end(kRetryableExceptions), *code) !=
                                   std::end(kRetryableExceptions);
  return core::CoreError::api_call(std::move(error));
}

class ConverseStream final : public common::FramePartStream {
 public:
  ConverseStream(ConverseStreamStart start, transport::ResponseByteStream body)
      : FramePartStream(std::move(start.warnings), std::move(body)) {
    // Goes out at construction, ahead of the parts the frames produce. The base took only the
    // warnings from start, so its other members are still intact here.
    parts_.emit(core::ResponseMetadata{std::move(start.response_id), std::move(start.timestamp),
                                       std::move(start.model_id)});
  }

 private:
  void on_frame(const transport::EventStreamFrameView& frame) override {
    const auto type = frame.message_type();
    if (type == "exception" || type == "error") return fail(exception_error(frame));
    if (type != "event") return;
    // The members the events below read; others are skipped unread.
    static constexpr std::string_view kMembers[] = {"contentBlockIndex", "start", "delta", "stopReason",
                                                    "additionalModelResponseFields", "usage", "trace",
                                                    "performanceConfig", "serviceTier"};
    // Parsing comes before the event type is looked at, so a malformed payload ends the stream
    // even for an event that has no handler.
    Json payload;
    try {
      // Bytes that are not UTF-8 become U+FFFD: the text around them stays.
      if (core::check_utf8(frame.payload)) payload = core::parse_service_object(core::utf8_lossy(frame.payload), kMembers);
      else payload = core::parse_service_object(frame.payload, kMembers);
    } catch (const core::JsonReadError& e) {
      return fail(core::core_error_from_json(e));
    }
    const auto event = frame.event_type();
    if (event == "contentBlockStart") block_start(payload);
    else if (event == "contentBlockDelta") block_delta(payload);
    else if (event == "contentBlockStop") block_stop(payload);
    else if (event == "messageStop") message_stop(payload);
    else if (event == "metadata") metadata(payload);
  }

  // A toolUse member starts a tool input; any other start opens a text block. A missing or empty
  // tool id is replaced by one made from the index, such as "call-2" for block 2, and a missing
  // name becomes empty.
  void block_start(const Json& payload) {
    const auto given = block_index(payload);
    const std::uint64_t index = given.value_or(next_block_index_);
    const Json* start = common::json_member(payload, "start");
    const Json* tool = start ? common::json_member(*start, "toolUse") : nullptr;
    if (tool) {
      const std::string* name = text_member(tool, "name");
      const std::string* id = text_member(tool, "toolUseId");
      parts_.start_tool_input(index, id && !id->empty() ? *id : "call-" + std::to_string(index),
                              name ? *name : std::string());
      return;
    }
    if (start) next_block_index_ = index + 1;
    parts_.open_text(std::to_string(index));
  }

  // One delta may carry text, tool input, reasoning and a citation at once, so each is tested on
  // its own. Empty text and tool input fragments are skipped.
  void block_delta(const Json& payload) {
    const std::uint64_t index = block_index(payload).value_or(0);
    const Json* delta = common::json_member(payload, "delta");
    if (!delta) return;
    if (const std::string* text = text_member(delta, "text"); text && !text->empty())
      parts_.text_delta(std::to_string(index), *text);
    const Json* tool = common::json_member(*delta, "toolUse");
    if (const std::string* input = text_member(tool, "input"); input && !input->empty())
      parts_.tool_input_delta(index, *input);
    if (const Json* reasoning = common::json_member(*delta, "reasoningContent")) {
      const std::string id = std::to_string(index);
      if (const std::string* text = text_member(reasoning, "text"); text && !text->empty()) {
        open_reasoning(id);
        parts_.reasoning_delta(id, *text);
      }
      if (const std::string* signature = text_member(reasoning, "signature"))
        signature_ = signature_.value_or("") + *signature;
      // Redacted reasoning: a block of its own, sent back as it came.
      if (const std::string* redacted = text_member(reasoning, "redactedContent")) {
        // Opened before the data is stored, since opening a new index closes the previous block
        // and clears redacted_. Redacted data may come without text, and close_reasoning sends it
        // only when a block is open.
        open_reasoning(id);
        redacted_ = redacted_.value_or("") + *redacted;
      }
    }
    if (const Json* citation = common::json_member(*delta, "citation"))
      parts_.emit(bedrock_citation_source(*citation, source_counter_));
  }

  // Each index is a reasoning block of its own.
  void open_reasoning(const std::string& id) {
    // Further deltas of the open block change nothing here; a new index first ends the old block,
    // so that it leaves with the signature gathered for it.
    if (parts_.open_reasoning_id() == id) return;
    close_reasoning();
    parts_.open_reasoning(id);
  }

  void block_stop(const Json& payload) {
    const std::uint64_t index = block_index(payload).value_or(0);
    // Tool inputs are checked first and keyed by the number itself. While a reasoning block is
    // open, a stop for another non-tool index does nothing; otherwise text closes only on a
    // matching id.
    if (parts_.has_tool_input(index)) return parts_.end_tool_input(index, common::tool_input_or_empty_object);
    const std::string id = std::to_string(index);
    if (parts_.open_reasoning_id()) {
      if (parts_.open_reasoning_id() == id) close_reasoning();
      return;
    }
    if (parts_.open_text_id() == id) parts_.close_text();
  }

  // A stop reason ends the open text and reasoning blocks but leaves tool inputs alone; those end
  // at their own stop or are dropped in on_end.
  void message_stop(const Json& payload) {
    if (const std::string* reason = text_member(&payload, "stopReason")) {
      parts_.close_text();
      close_reasoning();
      parts_.set_finish_reason(map_bedrock_finish_reason(*reason));
    }
    const Json* fields = common::json_member(payload, "additionalModelResponseFields");
    const Json* delta = fields ? common::json_member(*fields, "delta") : nullptr;
    if (const std::string* sequence = text_member(delta, "stop_sequence")) stop_sequence_ = *sequence;
  }

  void metadata(const Json& payload) {
    if (const Json* usage = common::json_member(payload, "usage")) {
      std::optional<BedrockUsage> record;
      // Usage that cannot be read does not fail the stream: record stays empty and converts to a
      // default Usage.
      try {
        record = bedrock_usage_from_value(*usage);
      } catch (const core::JsonReadError&) {
      }
      parts_.set_usage(convert_bedrock_usage(record));
    }
    for (const std::string_view key : {"trace", "performanceConfig", "serviceTier"})
      if (const Json* value = common::json_member(payload, key)) entries_[std::string(key)] = *value;
  }

  // The reasoning block ends with its signature or redacted data.
  void close_reasoning() {
    // The guard allows repeated calls: message_stop, block_stop and on_end may each try to close
    // the same block, and only the first one sends it.
    if (!parts_.open_reasoning_id()) return;
    std::optional<Json> metadata = bedrock_signature_metadata(signature_);
    // A signature takes precedence; redacted data is attached only when there is none.
    if (!metadata && redacted_) {
      Json inner{{"redactedData", *redacted_}};
      metadata = Json::object();
      (*metadata)["amazonBedrock"] = inner;
      (*metadata)["bedrock"] = std::move(inner);
    }
    parts_.close_reasoning(std::move(metadata));
    // Both are cleared so that the next reasoning block does not inherit them.
    signature_.reset();
    redacted_.reset();
  }

  // Tool calls without their stop end without their call. After an error
  // the open blocks still end, and the metadata gathered so far stays.
  void on_end() override {
    parts_.close_text();
    close_reasoning();
    parts_.drop_tool_inputs();
    if (stop_sequence_) entries_["stopSequence"] = *stop_sequence_;
    std::optional<Json> metadata;
    if (!entries_.empty()) {
      metadata = Json::object();
      (*metadata)["amazonBedrock"] = entries_;
      (*metadata)["bedrock"] = entries_;
    }
    parts_.finish(std::move(metadata));
  }

  std::optional<std::string> signature_;
  std::optional<std::string> redacted_;
  std::uint64_t next_block_index_ = 0;
  // Runs through the whole stream, so source ids do not repeat between blocks.
  std::uint64_t source_counter_ = 0;
  std::optional<std::string> stop_sequence_;
  Json entries_ = Json::object();
};

}  // namespace

// Only an absent signature yields nothing; an empty one still gives metadata. The first key copies
// the inner object and the second moves it, so their order matters.
std::optional<Json> bedrock_signature_metadata(const std::optional<std::string>& signature) {
  if (!signature) return std::nullopt;
  Json inner{{"signature", *signature}};
  Json metadata = Json::object();
  metadata["amazonBedrock"] = inner;
  metadata["bedrock"] = std::move(inner);
  return metadata;
}

std::unique_ptr<core::PartStream> converse_stream_reader(ConverseStreamStart start, transport::ResponseByteStream body) {
  return std::make_unique<ConverseStream>(std::move(start), std::move(body));
}

}  // namespace drelvo::providers::bedrock
