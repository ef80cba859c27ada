#include "providers/common/strict_schema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
      {R"({"type":"object","additionalProperties":false,"properties":{},"$defs":{"A":{"type":"object"}}})",
       R"(the object at "#/$defs/A" does not set "additionalProperties": false)"},
      {closed(R"({"a":{"$ref":"#/$defs/A","description":"d"}})"), R"("$ref" at "#/properties/a" has other members beside it)"},
      {closed(R"({"a":{"type":"string","default":"x"}})"),
       R"("default" at "#/properties/a" is not supported in a strict schema)"},
      {closed(R"({"a":{"oneOf":[{"type":"string"}]}})"), R"("oneOf" at "#/properties/a" is not supported in a strict schema)"},
      {closed(R"({"a":{"type":"string","format":"uri"}})"),
       R"(the format "uri" at "#/properties/a" is not supported in a strict schema)"},
      {closed(R"({"a":true})"), R"(the schema at "#/properties/a" is not a JSON object)"},
      {closed(R"({"a":{"title":"Payload"}})"), R"(the schema at "#/properties/a" has no "type")"},
      {closed(R"({"a":{"type":"array"}})"), R"(the array at "#/properties/a" has no "items")"},
      {closed(R"({"a":{"type":["array","null"],"items":{"type":"string"}}})"), ""},
      {closed(R"({"a":{"type":"object","additionalProperties":false}})"),
       R"(the object at "#/properties/a" has no "properties")"},
  };
  for (const auto& c : cases) {
    const auto problem = strict_schema_violation(parse_json_value(c.schema));
    EXPECT_EQ(problem.value_or(""), c.problem) << c.schema;
  }
}

// The documented sizes, each broken by a schema that meets every other rule.
TEST(StrictSchema, SizeLimits) {
  using drelvo::core::Json;
  const auto object = [](Json properties) {
    Json required = Json::array();
    for (const auto& item : properties.items()) required.push_back(item.key());
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
                {"additionalProperties", false}};
  };
  const auto nested = [&](int levels) {
    Json schema = object(Json{{"leaf", Json{{"type", "string"}}}});
    for (int i = 1; i < levels; ++i) schema = object(Json{{"next", schema}});
    return schema;
  };
  const auto enum_of = [&](std::size_t count, std::size_t length) {
    Json values = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
      std::string v = std::to_string(i);
      values.push_back(v + std::string(length > v.size() ? length - v.size() : 0, 'x'));
    }
    return object(Json{{"e", Json{{"type", "string"}, {"enum", std::move(values)}}}});
  };
  const auto many = [&](std::size_t count, std::size_t name_length) {
    Json properties = Json::object();
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = std::string("p").append(std::to_string(i));
      properties[name + std::string(name_length > name.size() ? name_length - name.size() : 0, '_')] =
          Json{{"type", "integer"}};
    }
    return object(std::move(properties));
  };
  // Levels followed through references, a cycle counted once.
  Json defs = Json::object();
  for (int i = 0; i < 11; ++i)
    defs[std::string("L").append(std::to_string(i))] =
        i == 10 ? object(Json{{"v", Json{{"type", "integer"}}}})
                : object(Json{{"next", Json{{"$ref", std::string("#/$defs/L").append(std::to_string(i + 1))}}}});
  Json by_reference = object(Json{{"top", Json{{"$ref", "#/$defs/L0"}}}});
  by_reference["$defs"] = defs;
  Json recursive = object(Json{{"child", Json{{"anyOf", Json::array({Json{{"$ref", "#"}}, Json{{"type", "null"}}})}}}});
  const struct {
    Json schema;
    const char* problem;  // empty: within the sizes
  } cases[] = {
      {nested(10), ""},
      {nested(11), R"(the object at "#/properties/next/properties/next/properties/next/properties/next/properties/)"
                   R"(next/properties/next/properties/next/properties/next/properties/next/properties/next" is nested )"
                   "11 levels deep (at most 10)"},
      {by_reference, R"(the object at "#/$defs/L10" is nested 12 levels deep (at most 10))"},
      {recursive, ""},
      {enum_of(1000, 1), ""},
      {enum_of(1001, 1), "the schema has 1,001 enum values in all (at most 1,000)"},
      {enum_of(250, 100), ""},
      {enum_of(251, 60), R"(the enum at "#/properties/e" has 251 string values of 15,060 characters (over 250 )"
                         "values, at most 15,000)"},
      {many(5001, 1), "the schema has 5,001 object properties in all (at most 5,000)"},
      {many(2000, 61), "the property names, definition names, enum and const values of the schema come to "
                       "122,000 characters (at most 120,000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(strict_schema_violation(c.schema).value_or(""), c.problem) << c.problem;
}
