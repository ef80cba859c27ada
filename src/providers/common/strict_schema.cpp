#include "providers/common/strict_schema.hpp"

#include <algorithm>
#include <map>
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

bool names(const Json& type, std::string_view name) {
  if (type.is_string()) return type.get_ref<const std::string&>() == name;
  if (type.is_array()) return std::any_of(type.begin(), type.end(), [&](const Json& t) { return names(t, name); });
  return false;
}

bool names_object(const Json& type) { return names(type, "object"); }

std::optional<std::string> check(const Json& schema, const std::string& at, bool is_root);

std::optional<std::string> check_members(const Json& map, const std::string& at) {
  if (!map.is_object()) return "the member at " + in_quotes(at) + " is not an object";
  for (const auto& [key, value] : map.items())
    if (auto problem = check(value, at + "/" + json_pointer_token(key), false)) return problem;
  return std::nullopt;
}

std::optional<std::string> check_object(const Json& schema, const std::string& at) {
  const Json* closed = json_member(schema, "additionalProperties");
  if (!closed || *closed != Json(false))
    return "the object at " + in_quotes(at) + " does not set \"additionalProperties\": false";
  const Json* properties = json_member(schema, "properties");
  if (!properties) return "the object at " + in_quotes(at) + " has no \"properties\"";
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
  if (!type && !json_member(schema, "anyOf")) return "the schema at " + in_quotes(at) + " has no \"type\"";
  if (type && names(*type, "array") && !json_member(schema, "items"))
    return "the array at " + in_quotes(at) + " has no \"items\"";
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

// The sizes the services allow a strict schema.
constexpr int kMaxObjectLevels = 10;
constexpr std::size_t kMaxProperties = 5000;
constexpr std::size_t kMaxEnumValues = 1000;
constexpr std::size_t kMaxNameChars = 120000;
constexpr std::size_t kLongEnum = 250;
constexpr std::size_t kMaxLongEnumChars = 15000;

std::string with_commas(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// The characters a value adds to the names-and-values budget: a string's
// length, another value's JSON text.
std::size_t text_size(const Json& v) {
  return v.is_string() ? v.get_ref<const std::string&>().size() : v.dump().size();
}

// Totals over every schema of the document, and the deepest nesting of
// object schemas, followed through "$ref" (a reference back into one being
// followed adds nothing).
class Sizes {
 public:
  explicit Sizes(const Json& root) : root_(root) {}

  std::optional<std::string> first_excess() {
    if (auto problem = count(root_, "#", 0)) return problem;
    if (properties_ > kMaxProperties)
      return "the schema has " + with_commas(properties_) + " object properties in all (at most " +
             with_commas(kMaxProperties) + ")";
    if (enum_values_ > kMaxEnumValues)
      return "the schema has " + with_commas(enum_values_) + " enum values in all (at most " +
             with_commas(kMaxEnumValues) + ")";
    if (name_chars_ > kMaxNameChars)
      return "the property names, definition names, enum and const values of the schema come to " +
             with_commas(name_chars_) + " characters (at most " + with_commas(kMaxNameChars) + ")";
    const Height h = height(root_, "#");
    if (h.levels > kMaxObjectLevels)
      return "the object at " + in_quotes(h.deepest) + " is nested " + std::to_string(h.levels) +
             " levels deep (at most " + std::to_string(kMaxObjectLevels) + ")";
    return std::nullopt;
  }

 private:
  struct Height {
    int levels = 0;
    std::string deepest;
  };

  std::optional<std::string> count(const Json& schema, const std::string& at, int depth) {
    // The structural rules have already bounded the document; this only guards the stack.
    if (!schema.is_object() || depth > 512) return std::nullopt;
    if (const Json* properties = json_member(schema, "properties"); properties && properties->is_object()) {
      properties_ += properties->size();
      for (const auto& [key, value] : properties->items()) {
        name_chars_ += key.size();
        if (auto problem = count(value, at + "/properties/" + json_pointer_token(key), depth + 1)) return problem;
      }
    }
    if (const Json* values = json_member(schema, "enum"); values && values->is_array()) {
      enum_values_ += values->size();
      std::size_t chars = 0;
      for (const auto& v : *values) chars += text_size(v);
      name_chars_ += chars;
      const bool strings = std::all_of(values->begin(), values->end(), [](const Json& v) { return v.is_string(); });
      if (strings && values->size() > kLongEnum && chars > kMaxLongEnumChars)
        return "the enum at " + in_quotes(at) + " has " + with_commas(values->size()) + " string values of " +
               with_commas(chars) + " characters (over " + std::to_string(kLongEnum) + " values, at most " +
               with_commas(kMaxLongEnumChars) + ")";
    }
    if (const Json* value = json_member(schema, "const")) name_chars_ += text_size(*value);
    if (const Json* items = json_member(schema, "items"))
      if (auto problem = count(*items, at + "/items", depth + 1)) return problem;
    if (const Json* any_of = json_member(schema, "anyOf"); any_of && any_of->is_array())
      for (std::size_t i = 0; i < any_of->size(); ++i)
        if (auto problem = count((*any_of)[i], at + "/anyOf/" + std::to_string(i), depth + 1)) return problem;
    for (const char* defs : {"$defs", "definitions"})
      if (const Json* map = json_member(schema, defs); map && map->is_object())
        for (const auto& [key, value] : map->items()) {
          name_chars_ += key.size();
          if (auto problem = count(value, at + "/" + defs + "/" + json_pointer_token(key), depth + 1)) return problem;
        }
    return std::nullopt;
  }

  // Object levels from `schema` down, with where the deepest one sits.
  Height height(const Json& schema, const std::string& at) {
    if (!schema.is_object() || following_.size() > 512) return {};
    if (const Json* ref = json_member(schema, "$ref"); ref && ref->is_string()) {
      const std::string& name = ref->get_ref<const std::string&>();
      if (auto it = heights_.find(name); it != heights_.end()) return it->second;
      if (std::find(following_.begin(), following_.end(), name) != following_.end()) return {};
      const Json* target = nullptr;
      if (name.starts_with("#")) {
        try {
          target = &root_.at(Json::json_pointer(name.substr(1)));
        } catch (const std::exception&) {
        }
      }
      if (!target) return {};
      following_.push_back(name);
      Height h = height(*target, name);
      following_.pop_back();
      heights_.emplace(name, h);
      return h;
    }
    Height below;
    const auto deeper = [&](const Json& sub, const std::string& sub_at) {
      Height h = height(sub, sub_at);
      if (h.levels > below.levels) below = std::move(h);
    };
    if (const Json* properties = json_member(schema, "properties"); properties && properties->is_object())
      for (const auto& [key, value] : properties->items()) deeper(value, at + "/properties/" + json_pointer_token(key));
    if (const Json* items = json_member(schema, "items")) deeper(*items, at + "/items");
    if (const Json* any_of = json_member(schema, "anyOf"); any_of && any_of->is_array())
      for (std::size_t i = 0; i < any_of->size(); ++i) deeper((*any_of)[i], at + "/anyOf/" + std::to_string(i));
    const Json* type = json_member(schema, "type");
    if ((type && names_object(*type)) || json_member(schema, "properties")) {
      if (below.levels == 0) below.deepest = at;
      ++below.levels;
    }
    return below;
  }

  const Json& root_;
  std::size_t properties_ = 0;
  std::size_t enum_values_ = 0;
  std::size_t name_chars_ = 0;
  std::vector<std::string> following_;
  std::map<std::string, Height> heights_;
};

}  // namespace

std::optional<std::string> strict_schema_violation(const Json& schema) {
  if (auto problem = check(schema, "#", true)) return problem;
  return Sizes(schema).first_excess();
}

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
