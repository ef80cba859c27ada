#include "providers/common/strict_schema.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"

using drelvo::core::parse_json_value;
using drelvo::providers::common::strict_schema_violation;

TEST(StrictSchema, FirstRuleBrokenNamesItsPlace) {
  // Closed, fully required object around the rest.
  const auto closed = [](const std::string& properties) {
    std::string required;
    const auto parsed = parse_json_value(properties);
    for (const auto& key : parsed.items()) required += (required.empty() ? "\"" : ",\"") + key.key() + "\"";
    return R"({"type":"object","additionalProperties":false,"properties":)" + properties + R"(,"required":[)" +
           required + "]}";
  };
  const struct {
    std::string schema;
    const char* problem;  // empty: meets the rules
  } cases[] = {
      {closed(R"({"a":{"type":"string","format":"date-time"},"b":{"anyOf":[{"type":"integer"},{"type":"null"}]}})"), ""},
      {R"({"type":"object","additionalProperties":false,"$defs":{"A":{"type":"object","additionalProperties":false,)"
       R"("properties":{"x":{"type":["string","null"],"enum":["p",null]}},"required":["x"]}},)"
       R"("properties":{"a":{"$ref":"#/$defs/A"},"l":{"type":"array","items":{"$ref":"#/$defs/A"},"maxItems":3}},)"
       R"("required":["a","l"],"title":"T","description":"d"})",
       ""},
      {R"({"type":"object"})", R"(the object at "#" does not set "additionalProperties": false)"},
      {R"({"anyOf":[{"type":"object","additionalProperties":false}]})",
       R"(the root of the schema is not an object schema ("type": "object"))"},
      {R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"string"},"b":{"type":"string"}},)"
       R"("required":["a"]})",
       R"(the property "b" of the object at "#" is not listed in "required")"},
      {closed(R"({"a/b~":{"type":"object","properties":{}}})"),
       R"(the object at "#/properties/a~1b~0" does not set "additionalProperties": false)"},
      {closed(R"({"l":{"type":"array","items":{"type":"object","additionalProperties":true}}})"),
       R"(the object at "#/properties/l/items" does not set "additionalProperties": false)"},
      {closed(R"({"x":{"anyOf":[{"properties":{"y":{"type":"string"}}},{"type":"null"}]}})"),
       R"(the object at "#/properties/x/anyOf/0" does not set "additionalProperties": false)"},
      {R"({"type":"object","additionalProperties":false,"$defs":{"A":{"type":"object"}}})",
       R"(the object at "#/$defs/A" does not set "additionalProperties": false)"},
      {closed(R"({"a":{"$ref":"#/$defs/A","description":"d"}})"), R"("$ref" at "#/properties/a" has other members beside it)"},
      {closed(R"({"a":{"type":"string","default":"x"}})"),
       R"("default" at "#/properties/a" is not supported in a strict schema)"},
      {closed(R"({"a":{"oneOf":[{"type":"string"}]}})"), R"("oneOf" at "#/properties/a" is not supported in a strict schema)"},
      {closed(R"({"a":{"type":"string","format":"uri"}})"),
       R"(the format "uri" at "#/properties/a" is not supported in a strict schema)"},
      {closed(R"({"a":true})"), R"(the schema at "#/properties/a" is not a JSON object)"},
  };
  for (const auto& c : cases) {
    const auto problem = strict_schema_violation(parse_json_value(c.schema));
    EXPECT_EQ(problem.value_or(""), c.problem) << c.schema;
  }
}
