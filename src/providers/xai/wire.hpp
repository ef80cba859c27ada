// The records an xAI chat service answers with: the body of a blocking
// completion (also its error body) and the data of each streamed event.
// Read from parsed JSON values; failures are the JSON reader's data errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "providers/common/wire_record.hpp"

namespace drelvo::providers::xai {

struct XaiPromptTokensDetails {
  std::optional<std::uint32_t> text_tokens;
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> image_tokens;
  std::optional<std::uint32_t> cached_tokens;
};

struct XaiCompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> accepted_prediction_tokens;
  std::optional<std::uint32_t> rejected_prediction_tokens;
};

struct XaiUsageResponse {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  std::optional<XaiPromptTokensDetails> prompt_tokens_details;
  std::optional<XaiCompletionTokensDetails> completion_tokens_details;
};

struct XaiFunctionCallResponse {
  std::string name;
  std::string arguments;  // unparsed
};

struct XaiToolCallResponse {
  std::string id;
  XaiFunctionCallResponse function;
};

struct XaiMessageResponse {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<XaiToolCallResponse>> tool_calls;
};

struct XaiChoice {
  XaiMessageResponse message;
  std::optional<std::string> finish_reason;
};

struct XaiChatResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::optional<std::vector<XaiChoice>> choices;
  std::optional<XaiUsageResponse> usage;
  std::optional<std::vector<std::string>> citations;
  // Set in an error body.
  std::optional<std::string> code;
  std::optional<std::string> error;
};

struct XaiDeltaFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct XaiDeltaToolCall {
  std::optional<common::WireSize> index;
  std::optional<std::string> id;
  std::optional<XaiDeltaFunction> function;
};

struct XaiDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<XaiDeltaToolCall>> tool_calls;
};

struct XaiStreamChoice {
  XaiDelta delta;
  std::optional<std::string> finish_reason;
  std::optional<std::uint64_t> index;
};

struct XaiStreamChunk {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<XaiStreamChoice> choices;
  std::optional<XaiUsageResponse> usage;
  std::optional<std::vector<std::string>> citations;
  // Sent in place of a chunk when the service fails mid-stream.
  common::PresentValue error;
};

void from_json_value(const core::Json& v, XaiPromptTokensDetails& out);
void from_json_value(const core::Json& v, XaiCompletionTokensDetails& out);
void from_json_value(const core::Json& v, XaiUsageResponse& out);
void from_json_value(const core::Json& v, XaiFunctionCallResponse& out);
void from_json_value(const core::Json& v, XaiToolCallResponse& out);
void from_json_value(const core::Json& v, XaiMessageResponse& out);
void from_json_value(const core::Json& v, XaiChoice& out);
void from_json_value(const core::Json& v, XaiChatResponse& out);
void from_json_value(const core::Json& v, XaiDeltaFunction& out);
void from_json_value(const core::Json& v, XaiDeltaToolCall& out);
void from_json_value(const core::Json& v, XaiDelta& out);
void from_json_value(const core::Json& v, XaiStreamChoice& out);
void from_json_value(const core::Json& v, XaiStreamChunk& out);
void read_json(core::JsonReader& r, XaiPromptTokensDetails& out);
void read_json(core::JsonReader& r, XaiCompletionTokensDetails& out);
void read_json(core::JsonReader& r, XaiUsageResponse& out);
void read_json(core::JsonReader& r, XaiFunctionCallResponse& out);
void read_json(core::JsonReader& r, XaiToolCallResponse& out);
void read_json(core::JsonReader& r, XaiMessageResponse& out);
void read_json(core::JsonReader& r, XaiChoice& out);
void read_json(core::JsonReader& r, XaiChatResponse& out);
void read_json(core::JsonReader& r, XaiDeltaFunction& out);
void read_json(core::JsonReader& r, XaiDeltaToolCall& out);
void read_json(core::JsonReader& r, XaiDelta& out);
void read_json(core::JsonReader& r, XaiStreamChoice& out);
void read_json(core::JsonReader& r, XaiStreamChunk& out);

// Throw core::JsonReadError (data) when the value does not fit the record.
XaiChatResponse xai_chat_response_from_value(const core::Json& value);
XaiStreamChunk xai_stream_chunk_from_value(const core::Json& value);
// Read in one pass from the text, as a service's document: members the
// records do not name are skipped however deep they nest, a repeated key
// fails. Throw core::JsonReadError.
XaiChatResponse parse_xai_chat_response(std::string_view body);
XaiStreamChunk parse_xai_stream_chunk(std::string_view data);

// The raw usage: all five keys in fixed order, empty ones as null.
core::Json serialize_xai_usage_response(const XaiUsageResponse& usage);

}  // namespace drelvo::providers::xai
