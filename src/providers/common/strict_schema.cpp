#include "providers/common/strict_schema.hpp"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::common {

using core::Json;

namespace {

// Keywords a strict schema may hold; anything else ("default", "oneOf",
// "allOf", "minLength", "patternProperties", ...) the services refuse.
constexpr std::string_view kKeywords[] = {
    "type",    "properties", "required", "additionalProperties", "items",   "anyOf",   "enum",
    "const",   "description", "title",   "$defs",                "definitions", "$ref", "format",
    "pattern", "minimum",    "maximum",  "exclusiveMinimum",     "exclusiveMaximum",   "multipleOf",
    "minItems", "maxItems",
};

constexpr std::string_view kFormats[] = {"date-time", "time",     "date", "duration", "email",
                                         "hostname",  "ipv4",     "ipv6", "uuid"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

std::string in_quotes(std::string_view s) {
  std::string out(1, '"');
  out.append(s);
  out += '"';
  return out;
}

// A JSON pointer token: "~" and "/" escaped.
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

bool names_object(const Json& type) {
  if (type.is_string()) return type.get_ref<const std::string&>() == "object";
  if (type.is_array()) return std::any_of(type.begin(), type.end(), [](const Json& t) { return names_object(t); });
  return false;
}

std::optional<std::string> check(const Json& schema, const std::string& at, bool is_root);

std::optional<std::string> check_members(const Json& map, const std::string& at) {
  if (!map.is_object()) return "the member at " + in_quotes(at) + " is not an object";
  for (const auto& [key, value] : map.items())
    if (auto problem = check(value, at + "/" + pointer_token(key), false)) return problem;
  return std::nullopt;
}

std::optional<std::string> check_object(const Json& schema, const std::string& at) {
  const Json* closed = json_member(schema, "additionalProperties");
  if (!closed || *closed != Json(false))
    return "the object at " + in_quotes(at) + " does not set \"additionalProperties\": false";
  const Json* properties = json_member(schema, "properties");
  if (!properties) return std::nullopt;
  if (!properties->is_object()) return "\"properties\" at " + in_quotes(at) + " is not an object";
  const Json* required = json_member(schema, "required");
  for (const auto& [key, value] : properties->items()) {
    const bool listed_required =
        required && required->is_array() && std::find(required->begin(), required->end(), Json(key)) != required->end();
    if (!listed_required)
      return "the property " + in_quotes(key) + " of the object at " + in_quotes(at) + " is not listed in \"required\"";
  }
  return std::nullopt;
}

std::optional<std::string> check(const Json& schema, const std::string& at, bool is_root) {
  if (!schema.is_object()) return "the schema at " + in_quotes(at) + " is not a JSON object";
  for (const auto& [key, value] : schema.items())
    if (!listed(kKeywords, key)) return in_quotes(key) + " at " + in_quotes(at) + " is not supported in a strict schema";
  if (json_member(schema, "$ref")) {
    if (schema.size() != 1) return "\"$ref\" at " + in_quotes(at) + " has other members beside it";
    return std::nullopt;
  }
  const Json* type = json_member(schema, "type");
  if (is_root && !(type && type->is_string() && names_object(*type)))
    return "the root of the schema is not an object schema (\"type\": \"object\")";
  if (const Json* format = json_member(schema, "format");
      format && !(format->is_string() && listed(kFormats, format->get_ref<const std::string&>())))
    return "the format " + format->dump() + " at " + in_quotes(at) + " is not supported in a strict schema";
  if ((type && names_object(*type)) || json_member(schema, "properties"))
    if (auto problem = check_object(schema, at)) return problem;
  if (const Json* properties = json_member(schema, "properties"))
    if (auto problem = check_members(*properties, at + "/properties")) return problem;
  if (const Json* items = json_member(schema, "items"))
    if (auto problem = check(*items, at + "/items", false)) return problem;
  if (const Json* any_of = json_member(schema, "anyOf")) {
    if (!any_of->is_array()) return "\"anyOf\" at " + in_quotes(at) + " is not an array";
    for (std::size_t i = 0; i < any_of->size(); ++i)
      if (auto problem = check((*any_of)[i], at + "/anyOf/" + std::to_string(i), false)) return problem;
  }
  for (const char* defs : {"$defs", "definitions"})
    if (const Json* map = json_member(schema, defs))
      if (auto problem = check_members(*map, at + "/" + defs)) return problem;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> strict_schema_violation(const Json& schema) { return check(schema, "#", true); }

bool strict_decoding(const Json& schema, bool asked, std::string_view options_key,
                     std::vector<core::Warning>& warnings) {
  if (!asked) return false;
  const auto problem = strict_schema_violation(schema);
  if (!problem) return true;
  warnings.push_back(core::Warning::Compatibility{
      "responseFormat", "the schema was sent unchanged with \"strict\": false, as " + *problem + " (provider option " +
                            std::string(options_key) + ".strictJsonSchema: false asks for this without a warning)"});
  return false;
}

}  // namespace drelvo::providers::common
