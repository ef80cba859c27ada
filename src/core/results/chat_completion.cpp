#include "core/results/chat_completion.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const ChatCompletionFunctionCall& f) {
  w.begin_object().member("name", f.name).member("arguments", f.arguments).end_object();
}

void write_json(JsonWriter& w, const ChatCompletionToolCall& c) {
  w.begin_object().member("id", c.id).member("type", c.type).member("function", c.function).end_object();
}

void write_json(JsonWriter& w, const ChatCompletionMessage& m) {
  w.begin_object();
  w.member("role", m.role);
  w.member("content", m.content, IfAbsent::Null);
  w.member("refusal", m.refusal, IfAbsent::Omit);
  w.member("reasoning_content", m.reasoning_content, IfAbsent::Omit);
  w.member("tool_calls", m.tool_calls, IfAbsent::Omit);
  w.member("annotations", m.annotations, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletionChoice& c) {
  w.begin_object();
  w.member("index", c.index);
  w.member("message", c.message);
  w.member("finish_reason", c.finish_reason, IfAbsent::Null);
  w.member("logprobs", c.logprobs, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatCompletion& c) {
  w.begin_object();
  w.member("id", c.id);
  w.member("object", c.object);
  w.member("created", c.created);
  w.member("model", c.model);
  w.member("choices", c.choices);
  w.member("usage", c.usage, IfAbsent::Null);
  w.member("system_fingerprint", c.system_fingerprint, IfAbsent::Omit);
  w.end_object();
}

std::string serialize_chat_completion(const ChatCompletion& completion) { return json_text(completion); }

}  // namespace drelvo::core
