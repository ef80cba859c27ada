// The response format of a call: plain text, or JSON with an optional
// schema, name and description.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonReader;
class JsonWriter;
class JsonValueWriter;

struct ResponseFormat {
  enum class Kind : std::uint8_t { Text, Json };
  Kind kind = Kind::Text;
  // The fields of the Json kind.
  std::optional<core::Json> schema;
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// "Text", {"Text":null}, or {"Json":{...}} / {"Json":[schema,name,description]}.
void read_json(JsonReader& r, ResponseFormat& out);
void from_json_value(const Json& v, ResponseFormat& out);
// "Text", or {"Json":{"schema":..,"name":..,"description":..}} with all three.
void write_json(JsonWriter& w, const ResponseFormat& format);
void write_json(JsonValueWriter& w, const ResponseFormat& format);
Json response_format_to_value(const ResponseFormat& format);

}  // namespace drelvo::core
