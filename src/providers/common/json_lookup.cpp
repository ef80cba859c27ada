#include "providers/common/json_lookup.hpp"

#include <nlohmann/json.hpp>

namespace drelvo::providers::common {

using core::Json;

const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<Json> find_tool_by_function_name(std::span<const Json> tools, std::string_view name) {
  for (const Json& tool : tools) {
    const Json* function = json_member(tool, "function");
    const Json* tool_name = function ? json_member(*function, "name") : nullptr;
    if (tool_name && tool_name->is_string() && tool_name->get_ref<const std::string&>() == name) return tool;
  }
  return std::nullopt;
}

std::optional<std::string> string_or_json_id(const std::optional<std::string>& given, const Json& value) {
  if (given) return given;
  const Json* id = json_member(value, "id");
  if (id && id->is_string()) return id->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> text_block_text(const Json& value) {
  const Json* type = json_member(value, "type");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != "text") return std::nullopt;
  const Json* text = json_member(value, "text");
  if (!text || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

std::string json_pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace drelvo::providers::common
