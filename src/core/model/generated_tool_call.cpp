#include "core/model/generated_tool_call.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GeneratedToolCall& c) {
  w.begin_object();
  w.member("tool_call_id", c.tool_call_id);
  w.member("tool_name", c.tool_name);
  w.member("input", c.input);
  w.member("provider_executed", c.provider_executed, IfAbsent::Omit);
  w.member("dynamic", c.dynamic, IfAbsent::Omit);
  w.member("thought_signature", c.thought_signature, IfAbsent::Omit);
  w.end_object();
}

void serialize_generated_tool_call(const GeneratedToolCall& call, std::string& out) {
  JsonWriter w(out);
  write_json(w, call);
}

}  // namespace drelvo::core
