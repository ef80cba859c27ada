// Tools offered to a model (a function described by a JSON schema, or a
// tool that a service defines itself) and the tool choice, with their JSON
// readers and the writers used for the recorded call options.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"

namespace drelvo::core {

class JsonReader;
class JsonWriter;
class JsonValueWriter;

struct FunctionTool {
  std::string name;
  std::optional<std::string> description;
  Json input_schema;  // any value; null is a schema, not an absence
  std::optional<bool> strict;
  std::optional<StringMap<Json>> provider_options;
  std::optional<std::vector<Json>> input_examples;
};

struct ProviderTool {
  std::string id;
  std::string name;
  Json args;
};

struct Tool {
  std::variant<FunctionTool, ProviderTool> value;  // tagged "function", "provider"
};

struct ToolChoice {
  enum class Kind : std::uint8_t { Auto, None, Required, Tool };
  Kind kind = Kind::Auto;
  std::string tool_name;  // for Kind::Tool
};

// A tool is tagged by "type" (anywhere in the object, or first in the array form).
void read_json(JsonReader& r, Tool& out);
void from_json_value(const Json& v, Tool& out);
void write_json(JsonWriter& w, const Tool& tool);
void write_json(JsonValueWriter& w, const Tool& tool);
Json tool_to_value(const Tool& tool);

// "auto", "none", "required", or {"type":"tool","toolName":...}; the
// optional field's null is handled by the std::optional reader.
void read_json(JsonReader& r, ToolChoice& out);
void from_json_value(const Json& v, ToolChoice& out);
void write_json(JsonWriter& w, const ToolChoice& choice);
void write_json(JsonValueWriter& w, const ToolChoice& choice);
Json tool_choice_to_value(const ToolChoice& choice);

}  // namespace drelvo::core
