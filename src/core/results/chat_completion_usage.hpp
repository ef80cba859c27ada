// Token counts in the shape of the OpenAI Chat Completions interface, shared
// by chat completions and their chunks.
#pragma once

#include <cstdint>
#include <optional>

namespace drelvo::core {

class JsonWriter;

struct ChatCompletionPromptTokensDetails {
  std::uint32_t cached_tokens = 0;
  std::optional<std::uint32_t> cache_write_tokens;
};

struct ChatCompletionCompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
};

struct ChatCompletionUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::optional<ChatCompletionPromptTokensDetails> prompt_tokens_details;
  std::optional<ChatCompletionCompletionTokensDetails> completion_tokens_details;
};

// Optional members are left out when absent.
void write_json(JsonWriter& w, const ChatCompletionPromptTokensDetails& details);
void write_json(JsonWriter& w, const ChatCompletionCompletionTokensDetails& details);
void write_json(JsonWriter& w, const ChatCompletionUsage& usage);

}  // namespace drelvo::core
