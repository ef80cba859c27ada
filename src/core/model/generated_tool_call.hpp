// One tool call of an answer as the text generation results list it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonWriter;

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
void serialize_generated_tool_call(const GeneratedToolCall& call, std::string& out);

}  // namespace drelvo::core
