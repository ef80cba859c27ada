// ChatCompletion: a text generation result in the shape of an OpenAI
// "chat.completion" object.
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

struct ChatCompletionFunctionCall {
  std::string name;
  std::string arguments;  // the arguments as JSON text
};

struct ChatCompletionToolCall {
  std::string id;
  std::string type;
  ChatCompletionFunctionCall function;
};

struct ChatCompletionMessage {
  std::string role;
  std::optional<std::string> content;  // null when absent
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ChatCompletionToolCall>> tool_calls;
  std::optional<std::vector<Json>> annotations;
  std::optional<std::string> refusal;  // written after content
};

struct ChatCompletionChoice {
  std::uint32_t index = 0;
  ChatCompletionMessage message;
  std::optional<std::string> finish_reason;  // null when absent
  std::optional<Json> logprobs;
};

struct ChatCompletion {
  std::string id;
  std::string object;
  std::uint64_t created = 0;
  std::string model;
  std::vector<ChatCompletionChoice> choices;
  std::optional<ChatCompletionUsage> usage;  // null when no count is known
  std::optional<std::string> system_fingerprint;
};

// Nested records, written only inside their parents.
void write_json(JsonWriter& w, const ChatCompletionFunctionCall& call);
void write_json(JsonWriter& w, const ChatCompletionToolCall& call);
void write_json(JsonWriter& w, const ChatCompletionMessage& message);
void write_json(JsonWriter& w, const ChatCompletionChoice& choice);
void write_json(JsonWriter& w, const ChatCompletion& completion);
std::string serialize_chat_completion(const ChatCompletion& completion);

}  // namespace drelvo::core
