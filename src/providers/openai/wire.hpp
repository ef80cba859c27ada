// The records an OpenAI Chat Completions service answers with: the body of a
// blocking response and the data of each streamed event. Read from their
// text in one pass, or from parsed JSON values; failures are the JSON
// reader's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "providers/common/wire_record.hpp"

namespace drelvo::providers::openai {

struct PromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
  // Also sent as "cache_creation_input_tokens".
  std::optional<std::uint32_t> cache_write_tokens;
};

struct CompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
  std::optional<std::uint32_t> accepted_prediction_tokens;
  std::optional<std::uint32_t> rejected_prediction_tokens;
};

struct UsageResponse {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  // A member of its own, next to prompt_tokens_details.cached_tokens.
  std::optional<std::uint32_t> cached_tokens;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
};

struct FunctionCallResponse {
  std::string name;
  std::string arguments;  // unparsed
};

struct ToolCallResponse {
  std::string id;
  FunctionCallResponse function;
};

struct MessageResponse {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ToolCallResponse>> tool_calls;
  std::optional<std::vector<core::Json>> annotations;
  // Sent instead of content when the model declines to answer.
  std::optional<std::string> refusal;
};

struct Choice {
  MessageResponse message;
  std::optional<std::string> finish_reason;
  std::optional<core::Json> logprobs;
};

struct ChatCompletionResponse {
  std::string id;
  std::string model;
  std::optional<std::uint64_t> created;
  std::vector<Choice> choices;
  // Optional, as several compatible services leave it out: counts unknown.
  std::optional<common::WithRaw<UsageResponse>> usage;
};

struct DeltaFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct DeltaToolCall {
  // Left out by some services (Gemini's compatible endpoint).
  std::optional<common::WireSize> index;
  std::optional<std::string> id;
  std::optional<DeltaFunction> function;
};

struct Delta {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<DeltaToolCall>> tool_calls;
  std::optional<std::vector<core::Json>> annotations;
  std::optional<std::string> refusal;
};

struct StreamChoice {
  Delta delta;
  std::optional<std::string> finish_reason;
  std::optional<core::Json> logprobs;
  // Several choices (`n` > 1) share one stream; absent counts as 0.
  std::optional<common::WireSize> index;
};

struct XGroq {
  std::optional<common::WithRaw<UsageResponse>> usage;
};

struct StreamChunk {
  // "error" on an event that is a service's error object itself (vLLM).
  std::optional<std::string> object;
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<StreamChoice> choices;
  std::optional<common::WithRaw<UsageResponse>> usage;
  std::optional<XGroq> x_groq;
  // Sent in place of a chunk when the service fails mid-stream.
  common::PresentValue error;
};

void from_json_value(const core::Json& v, PromptTokensDetails& out);
void from_json_value(const core::Json& v, CompletionTokensDetails& out);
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
void from_json_value(const core::Json& v, XGroq& out);
void from_json_value(const core::Json& v, StreamChunk& out);
void read_json(core::JsonReader& r, PromptTokensDetails& out);
void read_json(core::JsonReader& r, CompletionTokensDetails& out);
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
void read_json(core::JsonReader& r, XGroq& out);
void read_json(core::JsonReader& r, StreamChunk& out);

// Throw core::JsonReadError (data) when the value does not fit the record.
ChatCompletionResponse openai_chat_completion_response_from_value(const core::Json& value);
StreamChunk openai_stream_chunk_from_value(const core::Json& value);
// Read in one pass from the text, as a service's document: members the
// records do not name are skipped however deep they nest, a repeated key
// fails. Throw core::JsonReadError.
ChatCompletionResponse parse_openai_chat_completion_response(std::string_view body);
StreamChunk parse_openai_stream_chunk(std::string_view data);
UsageResponse openai_usage_response_from_value(const core::Json& value);

}  // namespace drelvo::providers::openai
