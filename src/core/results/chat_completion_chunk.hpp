// ChatCompletionChunk: one step of a streamed answer in the shape of an
// OpenAI "chat.completion.chunk" object.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/results/chat_completion_usage.hpp"

namespace drelvo::core {

class JsonWriter;

struct ChatCompletionChunkFunctionCall {
  std::optional<std::string> name;
  std::optional<std::string> arguments;  // a fragment of the arguments' JSON text
};

struct ChatCompletionChunkToolCall {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  ChatCompletionChunkFunctionCall function;
};

// Every member is left out when absent.
struct ChatCompletionChunkDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ChatCompletionChunkToolCall>> tool_calls;
  std::optional<std::string> refusal;  // written after content
};

struct ChatCompletionChunkChoice {
  std::uint32_t index = 0;
  ChatCompletionChunkDelta delta;
  std::optional<std::string> finish_reason;  // null when absent
  std::optional<Json> logprobs;
};

struct ChatCompletionChunk {
  std::string id;
  std::string object;
  std::uint64_t created = 0;
  std::string model;
  std::vector<ChatCompletionChunkChoice> choices;
  std::optional<ChatCompletionUsage> usage;
};

// Nested records, written only inside their parents.
void write_json(JsonWriter& w, const ChatCompletionChunkFunctionCall& call);
void write_json(JsonWriter& w, const ChatCompletionChunkToolCall& call);
void write_json(JsonWriter& w, const ChatCompletionChunkDelta& delta);
void write_json(JsonWriter& w, const ChatCompletionChunkChoice& choice);
void write_json(JsonWriter& w, const ChatCompletionChunk& chunk);
std::string serialize_chat_completion_chunk(const ChatCompletionChunk& chunk);

}  // namespace drelvo::core
