#include "core/results/chat_completion_usage.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const ChatCompletionPromptTokensDetails& d) {
  w.begin_object();
  w.member("cached_tokens", d.cached_tokens);
  w.member("cache_write_tokens", d.cache_write_tokens, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletionCompletionTokensDetails& d) {
  w.begin_object();
  w.member("reasoning_tokens", d.reasoning_tokens, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletionUsage& u) {
  w.begin_object();
  w.member("prompt_tokens", u.prompt_tokens);
  w.member("completion_tokens", u.completion_tokens);
  w.member("total_tokens", u.total_tokens);
  w.member("prompt_tokens_details", u.prompt_tokens_details, IfAbsent::Omit);
  w.member("completion_tokens_details", u.completion_tokens_details, IfAbsent::Omit);
  w.end_object();
}

}  // namespace drelvo::core
