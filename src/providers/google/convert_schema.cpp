#include "providers/google/convert_schema.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::google {

using common::json_member;
using core::Json;

namespace {

bool is_type(const Json& v, std::string_view name) {
  return v.is_string() && v.get_ref<const std::string&>() == name;
}

bool is_object_type(const Json& type) {
  if (!type.is_string()) return false;
  const auto& name = type.get_ref<const std::string&>();
  return name.size() == 6 && std::equal(name.begin(), name.end(), "object", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Bounds the subset carries, each kept when its value is of the kind the
// service reads.
enum class BoundKind { Number, Count, Text };
constexpr std::pair<std::string_view, BoundKind> kBounds[] = {
    {"maxLength", BoundKind::Count}, {"pattern", BoundKind::Text},    {"minimum", BoundKind::Number},
    {"maximum", BoundKind::Number},  {"minItems", BoundKind::Count},  {"maxItems", BoundKind::Count},
};

bool fits(const Json& v, BoundKind kind) {
  switch (kind) {
    case BoundKind::Number: return v.is_number();
    case BoundKind::Count: return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    case BoundKind::Text: return v.is_string();
  }
  return false;
}

// Keywords the subset has no word for, named in a warning when dropped.
constexpr std::string_view kDropped[] = {"exclusiveMinimum", "exclusiveMaximum", "multipleOf", "uniqueItems"};

bool is_empty_object_schema(const Json& schema) {
  const Json* type = json_member(schema, "type");
  if (!type || !is_type(*type, "object")) return false;
  const Json* properties = json_member(schema, "properties");
  if (properties && properties->is_object() && !properties->empty()) return false;
  return !json_member(schema, "additionalProperties");
}

// The service takes no "$ref": local references are inlined from the root
// document's "$defs" or "definitions" (any "#" pointer into it); a
// reference back into one being inlined is cut to the type it names, with a
// warning, as is one that cannot be resolved.
class SchemaConverter {
 public:
  SchemaConverter(const Json& root, std::vector<core::Warning>* warnings) : root_(root), warnings_(warnings) {}
  Json convert(const Json& schema, bool is_root, int depth);
  // The first thing met that the subset cannot say, when any.
  const std::optional<std::string>& beyond_subset() const { return beyond_subset_; }

 private:
  Json convert_list(const Json& list, int depth);
  Json convert_object(const Json& schema, int depth);
  Json convert_alternatives(const Json& list, std::string_view key, int depth);
  Json convert_reference(const Json& schema, const std::string& ref, bool is_root, int depth);
  const Json* resolve(const std::string& ref) const;
  void warn(const std::string& ref, const char* details);
  void beyond(std::string what) {
    if (!beyond_subset_) beyond_subset_ = std::move(what);
  }
  void warn_dropped(std::string_view keyword);

  // The place being converted, as a pointer into the caller's document
  // (an inlined reference starts again at the definition it names).
  struct Step {
    Step(SchemaConverter& c, std::string place) : c(c) { c.at_.push_back(std::move(place)); }
    ~Step() { c.at_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    SchemaConverter& c;
  };
  Step below(std::string_view token) { return Step(*this, at_.back() + "/" + std::string(token)); }

  const Json& root_;
  std::vector<core::Warning>* warnings_;
  // The references being inlined, outermost first; the root is always one.
  std::vector<std::string> inlining_{"#"};
  std::vector<std::string> warned_;
  std::vector<std::string> at_{"#"};
  std::set<std::string> dropped_;
  int inlined_ = 0;
  std::optional<std::string> beyond_subset_;
};

const Json* SchemaConverter::resolve(const std::string& ref) const {
  if (!ref.starts_with("#")) return nullptr;
  const std::string pointer = ref.substr(1);
  if (!pointer.empty() && pointer.front() != '/') return nullptr;
  try {
    return &root_.at(Json::json_pointer(pointer));
  } catch (const std::exception&) {
    return nullptr;
  }
}

void SchemaConverter::warn(const std::string& ref, const char* details) {
  if (!warnings_ || std::find(warned_.begin(), warned_.end(), ref) != warned_.end()) return;
  warned_.push_back(ref);
  warnings_->push_back(core::Warning::Unsupported{"JSON schema reference " + ref, details});
}

void SchemaConverter::warn_dropped(std::string_view keyword) {
  const std::string feature = "JSON schema keyword " + std::string(keyword) + " at " + at_.back();
  if (!warnings_ || !dropped_.insert(feature).second) return;
  warnings_->push_back(core::Warning::Unsupported{
      feature, "the service's schema subset has no such keyword; it was left out, so the answer is not held to it"});
}

Json SchemaConverter::convert_reference(const Json& schema, const std::string& ref, bool is_root, int depth) {
  const Json* target = resolve(ref);
  const bool recursive = target && std::find(inlining_.begin(), inlining_.end(), ref) != inlining_.end();
  const bool inline_target = target && !recursive;
  // References that fan out can multiply a small schema many times over.
  if (inline_target && ++inlined_ > kMaxSchemaReferences)
    throw core::CoreError::invalid_argument("JSON schema inlines more than " + std::to_string(kMaxSchemaReferences) +
                                            " references");
  if (inline_target && !target->is_object()) {
    inlining_.push_back(ref);
    Step step(*this, ref);
    Json out = convert(*target, is_root, depth + 1);
    inlining_.pop_back();
    return out;
  }
  Json merged = Json::object();
  if (!target) {
    warn(ref, "the reference cannot be resolved within the schema; it was left out");
    if (schema.size() == 1) return merged;
  } else if (recursive) {
    beyond("the recursive reference " + ref);
    warn(ref, "the service takes no recursive schemas; the reference was cut to the type it names");
    if (const Json* type = json_member(*target, "type"); type && type->is_string()) merged["type"] = *type;
  } else {
    merged = *target;
  }
  // What stands beside "$ref" applies on top of what it names.
  for (const auto& [key, value] : schema.items())
    if (key != "$ref") merged[key] = value;
  if (inline_target) inlining_.push_back(ref);
  Step step(*this, inline_target ? ref : at_.back());
  Json out = convert(merged, is_root, depth + 1);
  if (inline_target) inlining_.pop_back();
  return out;
}

Json SchemaConverter::convert_list(const Json& list, int depth) {
  Json out = Json::array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Step step = below(std::to_string(i));
    out.push_back(convert(list[i], false, depth));
  }
  return out;
}

Json SchemaConverter::convert_alternatives(const Json& list, std::string_view key, int depth) {
  const auto& entries = list.get_ref<const Json::array_t&>();
  const auto remaining = collect_non_null_schemas(entries);
  const auto alternative = [&](const Json* e) {
    Step step = below(std::string(key) + "/" + std::to_string(e - entries.data()));
    return convert(*e, false, depth);
  };
  Json out = Json::object();
  if (remaining.size() == entries.size()) {
    Json alternatives = Json::array();
    for (const Json& e : entries) alternatives.push_back(alternative(&e));
    out["anyOf"] = std::move(alternatives);
  } else if (remaining.size() == 1) {
    out["nullable"] = true;
    const Json single = alternative(remaining.front());
    if (single.is_object())
      for (const auto& [k, value] : single.items()) out[k] = value;
  } else {
    Json alternatives = Json::array();
    for (const Json* e : remaining) alternatives.push_back(alternative(e));
    out["anyOf"] = std::move(alternatives);
    out["nullable"] = true;
  }
  return out;
}

Json SchemaConverter::convert_object(const Json& schema, int depth) {
  for (std::string_view keyword : kDropped)
    if (json_member(schema, keyword)) warn_dropped(keyword);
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
        for (const Json* t : non_null)
          if (is_object_type(*t)) beyond("an object type in a type list");
        out["anyOf"] = google_type_alternatives(non_null);
        if (non_null.size() != list.size()) out["nullable"] = true;
      }
    }
  }
  if (const Json* v = json_member(schema, "enum")) out["enum"] = *v;
  if (const Json* v = json_member(out, "enum"); v && v->is_array())
    for (const auto& value : *v)
      if (!value.is_string()) beyond("the enum value " + core::to_json_text(value));
  if (const Json* v = json_member(schema, "properties"); v && v->is_object()) {
    Json properties = Json::object();
    for (const auto& [key, value] : v->items()) {
      Step step = below("properties/" + common::json_pointer_token(key));
      properties[key] = convert(value, false, depth);
    }
    out["properties"] = std::move(properties);
  }
  if (const Json* v = json_member(schema, "additionalProperties"); v && *v != Json(false))
    beyond("\"additionalProperties\": " + core::to_json_text(*v));
  if (const Json* v = json_member(schema, "items")) {
    if (v->is_array()) beyond("a list of \"items\"");
    Step step = below("items");
    out["items"] = v->is_array() ? convert_list(*v, depth) : convert(*v, false, depth);
  }
  if (json_member(schema, "prefixItems")) beyond("\"prefixItems\"");
  // One "allOf" entry is the schema itself; several the subset cannot join.
  if (const Json* v = json_member(schema, "allOf"); v && v->is_array() && !v->empty()) {
    if (v->size() == 1) {
      Step step = below("allOf/0");
      const Json single = convert(v->front(), false, depth);
      if (single.is_object())
        for (const auto& [key, value] : single.items()) out[key] = value;
    } else {
      beyond("\"allOf\" with several schemas");
    }
  }
  // "oneOf" is said as "anyOf": an answer matches one alternative either way.
  const Json* any_of = json_member(schema, "anyOf");
  const Json* one_of = json_member(schema, "oneOf");
  if (any_of && any_of->is_array() && one_of && one_of->is_array()) beyond("both \"anyOf\" and \"oneOf\"");
  for (const auto& [alternatives, key] : {std::pair{one_of, "oneOf"}, std::pair{any_of, "anyOf"}}) {
    if (!alternatives || !alternatives->is_array()) continue;
    Json converted = convert_alternatives(*alternatives, key, depth);
    for (auto& [key, value] : converted.items()) out[key] = std::move(value);
  }
  if (const Json* v = json_member(schema, "minLength")) out["minLength"] = *v;
  for (const auto& [key, kind] : kBounds)
    if (const Json* v = json_member(schema, key); v && fits(*v, kind)) out[key] = *v;
  // The service wants a type (or alternatives), properties for an object
  // and items for an array.
  const Json* type = json_member(out, "type");
  if (!type && !json_member(out, "anyOf")) beyond("a schema without a type");
  if (type && is_object_type(*type)) {
    const Json* properties = json_member(out, "properties");
    if (!properties || properties->empty()) beyond("an object without properties");
  }
  if (type && is_type(*type, "array") && !json_member(out, "items")) beyond("an array without items");
  return out;
}

Json SchemaConverter::convert(const Json& schema, bool is_root, int depth) {
  if (depth > kMaxSchemaDepth)
    throw core::CoreError::invalid_argument("JSON schema is nested deeper than " + std::to_string(kMaxSchemaDepth) +
                                            " levels");
  if (schema.is_null()) return Json();
  if (const Json* ref = json_member(schema, "$ref"); ref && ref->is_string())
    return convert_reference(schema, ref->get_ref<const std::string&>(), is_root, depth);
  if (schema.is_boolean()) {
    beyond("a boolean schema");
    return Json{{"type", "boolean"}, {"properties", Json::object()}};
  }
  if (!schema.is_object()) return schema;
  if (schema.empty()) {
    beyond("a schema without a type");
    return Json::object();
  }
  if (is_empty_object_schema(schema)) {
    if (is_root) return Json();
    beyond("an object without properties");
    Json out{{"type", "object"}};
    if (const Json* v = json_member(schema, "description")) out["description"] = *v;
    return out;
  }
  return convert_object(schema, depth + 1);
}

}  // namespace

Json convert_json_schema_to_gemini(const Json& schema, bool is_root, std::vector<core::Warning>* warnings) {
  return SchemaConverter(schema, warnings).convert(schema, is_root, 1);
}

namespace {

// The service wants a "$ref" alone (only "$" members beside it).
Json lone_references(const Json& schema, int depth) {
  if (depth > kMaxSchemaDepth)
    throw core::CoreError::invalid_argument("JSON schema is nested deeper than " + std::to_string(kMaxSchemaDepth) +
                                            " levels");
  if (schema.is_array()) {
    Json out = Json::array();
    for (const auto& e : schema) out.push_back(lone_references(e, depth + 1));
    return out;
  }
  if (!schema.is_object()) return schema;
  Json out = Json::object();
  for (const auto& [key, value] : schema.items()) out[key] = lone_references(value, depth + 1);
  const Json* ref = json_member(out, "$ref");
  if (!ref || json_member(out, "anyOf")) return out;
  const bool alone = std::all_of(out.items().begin(), out.items().end(),
                                 [](const auto& member) { return member.key().starts_with("$"); });
  if (alone) return out;
  // What stands beside "$ref" applies to the wrapper; "$defs" stays where
  // the references point.
  Json wrapped = Json::object();
  for (const auto& [key, value] : out.items())
    if (key != "$ref") wrapped[key] = value;
  wrapped["anyOf"] = Json::array({Json{{"$ref", *ref}}});
  return wrapped;
}

// The service unrolls a recursive reference only where it sits under a
// property that is not required; a required property through which a
// definition reaches itself is made optional, with a warning naming it.
class RequiredCycles {
 public:
  RequiredCycles(Json& root, std::vector<core::Warning>* warnings) : warnings_(warnings) {
    // "#" names the whole schema, a recursion OpenAI's examples use.
    index_.emplace("#", defs_.size());
    defs_.emplace_back("#", &root);
    for (const char* defs : {"$defs", "definitions"})
      if (Json* map = member(root, defs); map && map->is_object())
        for (auto& [key, value] : map->items()) {
          index_.emplace("#/" + std::string(defs) + "/" + key, defs_.size());
          defs_.emplace_back("#/" + std::string(defs) + "/" + key, &value);
        }
  }

  // One definition's cycles are cut per round, then the reach is worked out
  // again; each round makes at least one property optional, so rounds end.
  void cut() {
    for (bool again = !defs_.empty(); again;) {
      again = false;
      std::vector<std::set<std::string>> reached;
      reached.reserve(defs_.size());
      for (const auto& [name, def] : defs_) reached.push_back(reach(*def));
      for (std::size_t i = 0; i < defs_.size() && !again; ++i) {
        const auto& [name, def] = defs_[i];
        if (!reached[i].contains(name)) continue;
        std::set<std::string> cycle;
        for (const auto& other : reached[i])
          if (auto it = index_.find(other); it != index_.end() && reached[it->second].contains(name)) cycle.insert(other);
        again = cut_in(*def, cycle, name);
      }
    }
  }

 private:
  static Json* member(Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  }

  static bool is_required(const Json& object, const std::string& key) {
    const Json* required = json_member(object, "required");
    return required && required->is_array() && std::find(required->begin(), required->end(), Json(key)) != required->end();
  }

  // The references met in `node` through required properties, items and
  // alternatives.
  static void references(const Json& node, std::vector<std::string>& out, int depth) {
    if (depth > kMaxSchemaDepth) return;
    if (node.is_array()) {
      for (const auto& e : node) references(e, out, depth + 1);
      return;
    }
    if (!node.is_object()) return;
    if (const Json* ref = json_member(node, "$ref"); ref && ref->is_string()) out.push_back(ref->get<std::string>());
    for (const auto& [key, value] : node.items()) {
      if (key == "properties" && value.is_object()) {
        for (const auto& [name, sub] : value.items())
          if (is_required(node, name)) references(sub, out, depth + 1);
      } else if (key == "items" || key == "anyOf" || key == "oneOf" || key == "allOf" || key == "prefixItems" ||
                 key == "additionalProperties") {
        references(value, out, depth + 1);
      }
    }
  }

  // The definitions reached from `start` that way, transitively.
  std::set<std::string> reach(const Json& start) const {
    std::set<std::string> seen;
    std::vector<std::string> todo;
    references(start, todo, 0);
    while (!todo.empty()) {
      std::string ref = std::move(todo.back());
      todo.pop_back();
      if (!seen.insert(ref).second) continue;
      if (auto it = index_.find(ref); it != index_.end()) references(*defs_[it->second].second, todo, 0);
    }
    return seen;
  }

  // Makes optional the required properties of `def` that lead back into the cycle.
  bool cut_in(Json& def, const std::set<std::string>& cycle, const std::string& at) {
    Json* properties = member(def, "properties");
    Json* required = member(def, "required");
    if (!properties || !properties->is_object() || !required || !required->is_array()) return false;
    bool cut_any = false;
    for (const auto& [key, value] : properties->items()) {
      if (!is_required(def, key)) continue;
      const auto leads_to = reach(value);
      if (std::none_of(leads_to.begin(), leads_to.end(), [&](const std::string& ref) { return cycle.contains(ref); }))
        continue;
      required->erase(std::remove(required->begin(), required->end(), Json(key)), required->end());
      cut_any = true;
      if (warnings_)
        warnings_->push_back(core::Warning::Compatibility{
            "JSON schema property " + at + "/properties/" + key,
            "the service takes a recursive reference only under a property that is not required; the property was "
            "sent as not required"});
    }
    return cut_any;
  }

  std::vector<core::Warning>* warnings_;
  std::vector<std::pair<std::string, Json*>> defs_;
  std::map<std::string, std::size_t> index_;
};

// The service documents enum values as strings and numbers: an enum that
// holds null or booleans becomes alternatives it documents (the strings and
// numbers, "type": "boolean", "type": "null"), which the subset says as a
// nullable enum. A boolean alternative allows both values; where the
// caller's enum held only one, a warning says so.
void documented_enums(Json& node, const std::string& at, int depth, std::vector<core::Warning>* warnings) {
  if (depth > kMaxSchemaDepth) return;
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i)
      documented_enums(node[i], at + "/" + std::to_string(i), depth + 1, warnings);
    return;
  }
  if (!node.is_object()) return;
  for (auto& [key, value] : node.items())
    if (key != "enum" && key != "const" && key != "default" && key != "examples")
      documented_enums(value, at + "/" + common::json_pointer_token(key), depth + 1, warnings);
  const Json* values = json_member(node, "enum");
  if (!values || !values->is_array() || json_member(node, "anyOf")) return;
  Json kept = Json::array();
  bool strings = true, has_true = false, has_false = false, has_null = false;
  for (const Json& v : *values) {
    if (v.is_null()) has_null = true;
    else if (v.is_boolean()) (v.get<bool>() ? has_true : has_false) = true;
    else {
      strings = strings && v.is_string();
      kept.push_back(v);
    }
  }
  if (!has_null && !has_true && !has_false) return;
  Json alternatives = Json::array();
  if (!kept.empty()) {
    Json listed = strings ? Json{{"type", "string"}} : Json::object();
    listed["enum"] = std::move(kept);
    alternatives.push_back(std::move(listed));
  }
  if (has_true || has_false) {
    alternatives.push_back(Json{{"type", "boolean"}});
    if (warnings && has_true != has_false)
      warnings->push_back(core::Warning::Compatibility{
          "JSON schema enum at " + at, std::string("the service takes enum values as strings and numbers only; ") +
                                           (has_true ? "true" : "false") + " was sent as \"type\": \"boolean\", which also allows " +
                                           (has_true ? "false" : "true")});
  }
  if (has_null) alternatives.push_back(Json{{"type", "null"}});
  node.erase("enum");
  node.erase("type");
  if (alternatives.size() == 1) {
    for (auto& [key, value] : alternatives[0].items()) node[key] = std::move(value);
  } else {
    node["anyOf"] = std::move(alternatives);
  }
}

}  // namespace

GeminiSchema gemini_schema(const Json& caller_schema, std::vector<core::Warning>* warnings) {
  Json schema = caller_schema;
  documented_enums(schema, "#", 1, warnings);
  std::vector<core::Warning> subset_warnings;
  SchemaConverter converter(schema, &subset_warnings);
  Json converted = converter.convert(schema, true, 1);
  if (converter.beyond_subset()) {
    Json whole = lone_references(schema, 1);
    RequiredCycles(whole, warnings).cut();
    return {std::move(whole), true};
  }
  if (warnings)
    for (auto& w : subset_warnings) warnings->push_back(std::move(w));
  return {std::move(converted), false};
}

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
