#include "core/results/chat_completion_chunk.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const ChatCompletionChunkFunctionCall& f) {
  w.begin_object();
  w.member("name", f.name, IfAbsent::Omit);
  w.member("arguments", f.arguments, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletionChunkToolCall& c) {
  w.begin_object();
  w.member("index", c.index);
  w.member("id", c.id, IfAbsent::Omit);
  w.member("type", c.type, IfAbsent::Omit);
  w.member("function", c.function);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletionChunkDelta& d) {
  w.begin_object();
  w.member("role", d.role, IfAbsent::Omit);
  w.member("content", d.content, IfAbsent::Omit);
  w.member("refusal", d.refusal, IfAbsent::Omit);
  w.member("reasoning_content", d.reasoning_content, IfAbsent::Omit);
  w.member("tool_calls", d.tool_calls, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletionChunkChoice& c) {
  w.begin_object();
  w.member("index", c.index);
  w.member("delta", c.delta);
  w.member("finish_reason", c.finish_reason, IfAbsent::Null);
  w.member("logprobs", c.logprobs, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletionChunk& c) {
  w.begin_object();
  w.member("id", c.id);
  w.member("object", c.object);
  w.member("created", c.created);
  w.member("model", c.model);
  w.member("choices", c.choices);
  w.member("usage", c.usage, IfAbsent::Omit);
  w.end_object();
}

std::string serialize_chat_completion_chunk(const ChatCompletionChunk& chunk) { return json_text(chunk); }

}  // namespace drelvo::core
