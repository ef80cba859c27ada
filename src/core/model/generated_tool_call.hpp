// One tool call of an answer as the text generation results list it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json/json_fwd.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::core {

struct GeneratedToolCall {
  std::string tool_call_id;
  std::string tool_name;
  Json input;
  std::optional<bool> provider_executed;
  std::optional<bool> dynamic;
  std::optional<std::string> thought_signature;
};

// The three optional members are left out when absent.
void write_json(JsonWriter& w, const GeneratedToolCall& call);

// The members every tool call writes, in order, for the records that add
// their own after them.
template <class Writer, class Call>
void write_tool_call_members(Writer& w, const Call& c) {
  w.member("tool_call_id"_key, c.tool_call_id);
  w.member("tool_name"_key, c.tool_name);
  w.member("input"_key, c.input);
  w.member("provider_executed"_key, c.provider_executed, IfAbsent::Omit);
  w.member("dynamic"_key, c.dynamic, IfAbsent::Omit);
  w.member("thought_signature"_key, c.thought_signature, IfAbsent::Omit);
}
void serialize_generated_tool_call(const GeneratedToolCall& call, std::string& out);

}  // namespace drelvo::core
