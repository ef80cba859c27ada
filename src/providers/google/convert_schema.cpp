#include "providers/google/convert_schema.hpp"

#include <string>

#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::google {

using common::json_member;
using core::Json;

namespace {

bool is_type(const Json& v, std::string_view name) {
  return v.is_string() && v.get_ref<const std::string&>() == name;
}

bool is_empty_object_schema(const Json& schema) {
  const Json* type = json_member(schema, "type");
  if (!type || !is_type(*type, "object")) return false;
  const Json* properties = json_member(schema, "properties");
  if (properties && properties->is_object() && !properties->empty()) return false;
  return !json_member(schema, "additionalProperties");
}

Json convert(const Json& schema, bool is_root, int depth);

Json convert_list(const Json& list, int depth) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(convert(e, false, depth));
  return out;
}

Json convert_object(const Json& schema, int depth) {
  Json out = Json::object();
  if (const Json* v = json_member(schema, "description")) out["description"] = *v;
  if (const Json* v = json_member(schema, "required")) out["required"] = *v;
  if (const Json* v = json_member(schema, "format")) out["format"] = *v;
  if (const Json* v = json_member(schema, "const")) out["enum"] = Json::array({*v});
  if (const Json* type = json_member(schema, "type")) {
    if (type->is_string()) {
      out["type"] = *type;
    } else if (type->is_array()) {
      const auto& list = type->get_ref<const Json::array_t&>();
      const auto non_null = collect_non_null_types(list);
      if (non_null.empty()) {
        out["type"] = "null";
      } else {
        out["anyOf"] = google_type_alternatives(non_null);
        if (non_null.size() != list.size()) out["nullable"] = true;
      }
    }
  }
  if (const Json* v = json_member(schema, "enum")) out["enum"] = *v;
  if (const Json* v = json_member(schema, "properties"); v && v->is_object()) {
    Json properties = Json::object();
    for (const auto& [key, value] : v->items()) properties[key] = convert(value, false, depth);
    out["properties"] = std::move(properties);
  }
  if (const Json* v = json_member(schema, "items"))
    out["items"] = v->is_array() ? convert_list(*v, depth) : convert(*v, false, depth);
  if (const Json* v = json_member(schema, "allOf"); v && v->is_array()) out["allOf"] = convert_list(*v, depth);
  if (const Json* v = json_member(schema, "oneOf"); v && v->is_array()) out["oneOf"] = convert_list(*v, depth);
  if (const Json* v = json_member(schema, "anyOf"); v && v->is_array()) {
    const auto& list = v->get_ref<const Json::array_t&>();
    const auto remaining = collect_non_null_schemas(list);
    if (remaining.size() == list.size()) {
      out["anyOf"] = convert_list(*v, depth);
    } else if (remaining.size() == 1) {
      out["nullable"] = true;
      const Json single = convert(*remaining.front(), false, depth);
      if (single.is_object())
        for (const auto& [key, value] : single.items()) out[key] = value;
    } else {
      Json alternatives = Json::array();
      for (const Json* e : remaining) alternatives.push_back(convert(*e, false, depth));
      out["anyOf"] = std::move(alternatives);
      out["nullable"] = true;
    }
  }
  if (const Json* v = json_member(schema, "minLength")) out["minLength"] = *v;
  return out;
}

Json convert(const Json& schema, bool is_root, int depth) {
  if (depth > kMaxSchemaDepth)
    throw core::CoreError::invalid_argument("JSON schema is nested deeper than " + std::to_string(kMaxSchemaDepth) +
                                            " levels");
  if (schema.is_null()) return Json();
  if (schema.is_boolean()) return Json{{"type", "boolean"}, {"properties", Json::object()}};
  if (!schema.is_object()) return schema;
  if (schema.empty()) return Json::object();
  if (is_empty_object_schema(schema)) {
    if (is_root) return Json();
    Json out{{"type", "object"}};
    if (const Json* v = json_member(schema, "description")) out["description"] = *v;
    return out;
  }
  return convert_object(schema, depth + 1);
}

}  // namespace

Json convert_json_schema_to_gemini(const Json& schema, bool is_root) { return convert(schema, is_root, 1); }

std::vector<const Json*> collect_non_null_types(std::span<const Json> types) {
  std::vector<const Json*> out;
  for (const auto& t : types)
    if (!is_type(t, "null")) out.push_back(&t);
  return out;
}

bool is_non_null_schema(const Json& schema) {
  if (!schema.is_object()) return true;
  const Json* type = json_member(schema, "type");
  return !type || !is_type(*type, "null");
}

std::vector<const Json*> collect_non_null_schemas(std::span<const Json> schemas) {
  std::vector<const Json*> out;
  for (const auto& s : schemas)
    if (is_non_null_schema(s)) out.push_back(&s);
  return out;
}

std::vector<Json> google_type_alternatives(std::span<const Json* const> types) {
  std::vector<Json> out;
  out.reserve(types.size());
  for (const Json* t : types) out.push_back(Json{{"type", *t}});
  return out;
}

}  // namespace drelvo::providers::google
