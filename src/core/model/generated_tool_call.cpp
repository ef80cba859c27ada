#include "core/model/generated_tool_call.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GeneratedToolCall& c) {
  w.begin_object();
  write_tool_call_members(w, c);
  w.end_object();
}

void serialize_generated_tool_call(const GeneratedToolCall& call, std::string& out) {
  JsonWriter w(out);
  write_json(w, call);
}

}  // namespace drelvo::core
