// The records a Mistral chat service answers with: the body of a blocking
// completion, read from its text (positions, duplicate keys and the nesting
// limit reported), and the data of each streamed event, read from its
// parsed value. Failures are the JSON reader's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/json_reader.hpp"
#include "providers/common/wire_record.hpp"

namespace drelvo::providers::mistral {

struct PromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
};

struct UsageResponse {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  std::optional<std::uint32_t> num_cached_tokens;
  // The service uses either spelling; both are kept.
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<PromptTokensDetails> prompt_token_details;
};

struct FunctionCallResponse {
  std::string name;
  std::string arguments;  // unparsed; absent reads as ""
};

// The service's types leave a call's id out at will: a call without one
// gets a generated id where it is read.
struct ToolCallResponse {
  std::optional<std::string> id;
  FunctionCallResponse function;
};

struct MessageResponse {
  std::string role;
  std::optional<core::Json> content;  // a string or a list of content blocks
  std::optional<std::vector<ToolCallResponse>> tool_calls;
};

struct Choice {
  MessageResponse message;
  std::optional<std::string> finish_reason;
};

struct ChatCompletionResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<Choice> choices;
  UsageResponse usage;
};

struct DeltaFunction {
  std::string name;
  std::string arguments;
};

// Later deltas of a call split over several carry its `index` and no id.
struct DeltaToolCall {
  std::optional<std::string> id;
  std::optional<std::uint64_t> index;
  DeltaFunction function;
};

struct Delta {
  std::optional<core::Json> content;
  std::optional<std::vector<DeltaToolCall>> tool_calls;
};

struct StreamChoice {
  Delta delta;
  std::optional<std::string> finish_reason;
};

struct StreamChunk {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<StreamChoice> choices;
  std::optional<UsageResponse> usage;
  // Sent in place of a chunk when the service fails mid-stream.
  common::PresentValue error;
};

void read_json(core::JsonReader& r, PromptTokensDetails& out);
void read_json(core::JsonReader& r, UsageResponse& out);
void read_json(core::JsonReader& r, FunctionCallResponse& out);
void read_json(core::JsonReader& r, ToolCallResponse& out);
void read_json(core::JsonReader& r, MessageResponse& out);
void read_json(core::JsonReader& r, Choice& out);
void read_json(core::JsonReader& r, ChatCompletionResponse& out);
void read_json(core::JsonReader& r, DeltaFunction& out);
void read_json(core::JsonReader& r, DeltaToolCall& out);
void read_json(core::JsonReader& r, Delta& out);
void read_json(core::JsonReader& r, StreamChoice& out);
void read_json(core::JsonReader& r, StreamChunk& out);

void from_json_value(const core::Json& v, PromptTokensDetails& out);
void from_json_value(const core::Json& v, UsageResponse& out);
void from_json_value(const core::Json& v, FunctionCallResponse& out);
void from_json_value(const core::Json& v, ToolCallResponse& out);
void from_json_value(const core::Json& v, MessageResponse& out);
void from_json_value(const core::Json& v, Choice& out);
void from_json_value(const core::Json& v, ChatCompletionResponse& out);
void from_json_value(const core::Json& v, DeltaFunction& out);
void from_json_value(const core::Json& v, DeltaToolCall& out);
void from_json_value(const core::Json& v, Delta& out);
void from_json_value(const core::Json& v, StreamChoice& out);
void from_json_value(const core::Json& v, StreamChunk& out);

// Throw core::JsonReadError.
ChatCompletionResponse parse_mistral_chat_completion_response(std::string_view body);
StreamChunk mistral_stream_chunk_from_value(const core::Json& value);
// In one pass from the event's text: members the records do not name are
// skipped however deep they nest, a repeated key fails.
StreamChunk parse_mistral_stream_chunk(std::string_view data);

// The raw usage: all six keys in fixed order, empty ones as null.
core::Json serialize_mistral_usage_response(const UsageResponse& usage);

}  // namespace drelvo::providers::mistral
