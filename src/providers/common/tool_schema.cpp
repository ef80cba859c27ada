#include "providers/common/tool_schema.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::common {

using core::Json;

namespace {

// A reference naming a schema in the same document; the root itself ("#")
// names nothing new.
const Json* local_target(const Json& root, const Json& ref) {
  if (!ref.is_string()) return nullptr;
  const auto& name = ref.get_ref<const std::string&>();
  if (!name.starts_with("#/")) return nullptr;
  try {
    const Json& target = root.at(Json::json_pointer(name.substr(1)));
    return target.is_object() ? &target : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

Json inline_root_ref(const Json& schema) {
  // A definition that is itself a reference is followed a few steps, never round a loop.
  constexpr int kSteps = 8;
  Json out = schema;
  for (int step = 0; step < kSteps; ++step) {
    const Json* ref = json_member(out, "$ref");
    const Json* target = ref ? local_target(out, *ref) : nullptr;
    if (!target) break;
    Json inlined = *target;
    inlined.erase("$ref");
    for (const auto& [key, value] : out.items())
      if (key != "$ref") inlined[key] = value;
    if (const Json* next = json_member(*target, "$ref")) inlined["$ref"] = *next;
    out = std::move(inlined);
  }
  return out;
}

void require_object_input_schema(const Json& schema, std::string_view tool_name, std::string_view service) {
  std::string found;
  if (!schema.is_object()) {
    found = "it is " + core::to_json_text(schema);
  } else if (const Json* type = json_member(schema, "type")) {
    if (type->is_string() && type->get_ref<const std::string&>() == "object") return;
    found = "its root has \"type\": " + core::to_json_text(*type);
  } else {
    for (const char* key : {"anyOf", "oneOf", "allOf", "enum", "const", "items", "$ref"})
      if (json_member(schema, key)) {
        found = "its root is \"" + std::string(key) + "\" without \"type\": \"object\"";
        break;
      }
    if (found.empty()) return;
  }
  throw core::CoreError::invalid_argument("the input_schema of the tool \"" + std::string(tool_name) +
                                          "\" is not an object schema (" + found + "); " + std::string(service) +
                                          " takes a tool's input only as a JSON object");
}

}  // namespace drelvo::providers::common
