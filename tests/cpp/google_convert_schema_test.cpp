#include "providers/google/convert_schema.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"

using namespace drelvo::providers::google;
using drelvo::core::CoreError;
using drelvo::core::CoreErrorKind;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;

namespace {

std::string converted(const std::string& schema, bool is_root) {
  return to_json_text(convert_json_schema_to_gemini(parse_json_value(schema), is_root));
}

// A schema `levels` deep through "items", built directly: the text reader's
// own nesting budget would stop such a document before the conversion.
Json items_chain(int levels) {
  Json s{{"type", "string"}};
  for (int i = 1; i < levels; ++i) {
    Json outer{{"type", "array"}};
    outer["items"] = std::move(s);
    s = std::move(outer);
  }
  return s;
}

}  // namespace

TEST(GoogleSchema, Conversion) {
  struct Case {
    const char* schema;
    const char* root;    // at the root
    const char* nested;  // as a property or item
  } cases[] = {
      {R"({"type":"object"})", "null", R"({"type":"object"})"},
      {R"({"type":"object","properties":{},"description":"d"})", "null", R"({"type":"object","description":"d"})"},
      {R"({"type":"object","required":["a"]})", "null", R"({"type":"object"})"},
      {R"({"type":"object","additionalProperties":false})", R"({"type":"object"})", R"({"type":"object"})"},
      {"{}", "{}", "{}"},
      {"null", "null", "null"},
      {"true", R"({"type":"boolean","properties":{}})", R"({"type":"boolean","properties":{}})"},
      {R"(["a",{"type":"object"}])", R"(["a",{"type":"object"}])", R"(["a",{"type":"object"}])"},
      {R"({"type":["string","null"]})", R"({"anyOf":[{"type":"string"}],"nullable":true})", nullptr},
      {R"({"type":["null"]})", R"({"type":"null"})", nullptr},
      {R"({"type":[]})", R"({"type":"null"})", nullptr},
      {R"({"type":5})", "{}", nullptr},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}],"description":"x"})",
       R"({"description":"x","nullable":true,"type":"string"})", nullptr},
      {R"({"anyOf":[{"type":"string"},{"type":"integer"},{"type":"null"}]})",
       R"({"anyOf":[{"type":"string"},{"type":"integer"}],"nullable":true})", nullptr},
      {R"({"anyOf":[{"type":"null"}]})", R"({"anyOf":[],"nullable":true})", nullptr},
      {R"({"anyOf":[{"type":["string","null"]}]})", R"({"anyOf":[{"anyOf":[{"type":"string"}],"nullable":true}]})",
       nullptr},
      {R"({"anyOf":"x","oneOf":{},"allOf":[true]})", R"({"type":"boolean","properties":{}})", nullptr},
      {R"({"const":"a"})", R"({"enum":["a"]})", nullptr},
      {R"({"const":"a","enum":["b","c"]})", R"({"enum":["b","c"]})", nullptr},
      {R"({"properties":{"a":null,"b":true}})", R"({"properties":{"a":null,"b":{"type":"boolean","properties":{}}}})",
       nullptr},
      {R"({"properties":"x"})", "{}", nullptr},
      {R"({"items":null})", R"({"items":null})", nullptr},
      {R"({"items":[{"type":"object"},{"type":"string","pattern":"x"}]})",
       R"({"items":[{"type":"object"},{"type":"string","pattern":"x"}]})", nullptr},
      {R"({"minLength":1,"type":"string","description":"d","title":"t"})",
       R"({"description":"d","type":"string","minLength":1})", nullptr},
      {R"({"description":5,"format":"date","required":null,"$ref":"#/x","default":1})",
       R"({"description":5,"required":null,"format":"date"})", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(converted(c.schema, true), c.root) << c.schema;
    if (c.nested) {
      EXPECT_EQ(converted(c.schema, false), c.nested) << c.schema;
    }
  }
}

TEST(GoogleSchema, DepthLimit) {
  EXPECT_NO_THROW(convert_json_schema_to_gemini(items_chain(kMaxSchemaDepth), true));
  try {
    convert_json_schema_to_gemini(items_chain(kMaxSchemaDepth + 1), true);
    ADD_FAILURE() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreErrorKind::InvalidArgument);
    EXPECT_NE(e.text().find("128"), std::string::npos);
  }
}

TEST(GoogleSchema, NullFilters) {
  const Json list = parse_json_value(R"(["string","null",5,{"type":"null"}])");
  const auto types = collect_non_null_types(list.get_ref<const Json::array_t&>());
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(to_json_text(*types[1]), "5");
  struct Case {
    const char* schema;
    bool non_null;
  } cases[] = {{R"({"type":"null"})", false}, {R"({"type":["null"]})", true}, {"{}", true}, {"5", true}};
  for (const auto& c : cases) EXPECT_EQ(is_non_null_schema(parse_json_value(c.schema)), c.non_null) << c.schema;
}

// "$ref" is not part of the service's schemas: local references are
// inlined; a recursive or unresolvable one is cut with a warning.
TEST(GoogleSchema, References) {
  const struct {
    const char* schema;
    const char* converted;
    std::vector<std::string> warned;  // features
  } cases[] = {
      // A pydantic model: "$defs", a nullable reference, a sibling description.
      {R"({"$defs":{"City":{"type":"object","properties":{"name":{"type":"string"}},"required":["name"]}},
          "type":"object","properties":{"home":{"$ref":"#/$defs/City"},
          "work":{"anyOf":[{"$ref":"#/$defs/City"},{"type":"null"}],"description":"office"}}})",
       R"({"type":"object","properties":{"home":{"required":["name"],"type":"object","properties":{"name":{"type":"string"}}},)"
       R"("work":{"description":"office","nullable":true,"required":["name"],"type":"object","properties":{"name":{"type":"string"}}}}})",
       {}},
      {R"({"definitions":{"Id":{"type":"integer"}},"type":"array","items":{"$ref":"#/definitions/Id","description":"d"}})",
       R"({"type":"array","items":{"description":"d","type":"integer"}})", {}},
      // The root itself, through "#".
      {R"({"type":"object","properties":{"child":{"$ref":"#"}},"description":"node"})",
       R"({"description":"node","type":"object","properties":{"child":{"type":"object"}}})",
       {"JSON schema reference #"}},
      {R"({"$defs":{"Tree":{"type":"object","properties":{"kids":{"type":"array","items":{"$ref":"#/$defs/Tree"}}}}},
          "$ref":"#/$defs/Tree"})",
       R"({"type":"object","properties":{"kids":{"type":"array","items":{"type":"object"}}}})",
       {"JSON schema reference #/$defs/Tree"}},
      {R"({"type":"object","properties":{"a":{"$ref":"#/$defs/Missing"},"b":{"$ref":"https://x.example/s.json"}}})",
       R"({"type":"object","properties":{"a":{},"b":{}}})",
       {"JSON schema reference #/$defs/Missing", "JSON schema reference https://x.example/s.json"}},
  };
  for (const auto& c : cases) {
    std::vector<drelvo::core::Warning> warnings;
    EXPECT_EQ(to_json_text(convert_json_schema_to_gemini(parse_json_value(c.schema), true, &warnings)), c.converted)
        << c.schema;
    std::vector<std::string> warned;
    for (const auto& w : warnings) warned.push_back(std::get<drelvo::core::Warning::Unsupported>(w.value).feature);
    EXPECT_EQ(warned, c.warned) << c.schema;
  }

  // References that fan out are refused before they multiply.
  Json fan = Json::object();
  fan["$defs"] = Json::object();
  fan["$defs"]["L0"] = Json{{"type", "string"}};
  const char* names[] = {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9", "L10", "L11", "L12"};
  for (int i = 1; i <= 12; ++i) {
    const std::string below = std::string("#/$defs/") + names[i - 1];
    Json properties = Json::object();
    properties["a"] = Json{{"$ref", below}};
    properties["b"] = Json{{"$ref", below}};
    Json level = Json::object();
    level["type"] = "object";
    level["properties"] = std::move(properties);
    fan["$defs"][names[i]] = std::move(level);
  }
  fan["$ref"] = "#/$defs/L12";
  EXPECT_THROW(convert_json_schema_to_gemini(fan, true), drelvo::core::CoreError);
}

// The subset when it says all the caller's schema says; else the caller's
// schema whole, for the service's JSON Schema members.
TEST(GoogleSchema, SubsetOrTheWholeJsonSchema) {
  const struct {
    const char* schema;
    bool json_schema;
    const char* sent;
  } cases[] = {
      // "oneOf" said as "anyOf"; one "allOf" entry merged; a closed object and
      // annotations left out; bounds kept when of the kind the service reads.
      {R"({"type":"object","additionalProperties":false,"title":"T","properties":{
          "pet":{"oneOf":[{"type":"string"},{"type":"integer"}],"discriminator":{"propertyName":"k"}},
          "id":{"allOf":[{"type":"integer","minimum":1}],"description":"d","default":3},
          "tags":{"type":"array","items":{"type":"string","maxLength":5},"maxItems":"4"}}})",
       false,
       R"({"type":"object","properties":{"pet":{"anyOf":[{"type":"string"},{"type":"integer"}]},)"
       R"("id":{"description":"d","type":"integer","minimum":1},"tags":{"type":"array","items":{"type":"string","maxLength":5}}}})"},
      {R"({"type":"object","properties":{"c":{"enum":["r","g"],"type":"string"}}})", false,
       R"({"type":"object","properties":{"c":{"type":"string","enum":["r","g"]}}})"},
      // What the subset cannot say.
      {R"({"type":"object","properties":{"level":{"enum":[1,2],"type":"integer"}}})", true, nullptr},
      {R"({"type":"object","properties":{"one":{"const":1}}})", true, nullptr},
      {R"({"type":"object","properties":{"scores":{"type":"object","additionalProperties":{"type":"integer"}}}})", true,
       nullptr},
      {R"({"type":"object","additionalProperties":true,"properties":{"a":{"type":"string"}}})", true, nullptr},
      {R"({"type":"object","properties":{"any":{"type":"object"}}})", true, nullptr},
      {R"({"type":"object","additionalProperties":false})", true, nullptr},
      {R"({"type":"object","properties":{"o":{"type":["object","null"]}}})", true, nullptr},
      {R"({"type":"object","properties":{"t":{"type":"array","prefixItems":[{"type":"string"}]}}})", true, nullptr},
      {R"({"type":"object","properties":{"t":{"allOf":[{"type":"string"},{"minLength":1}]}}})", true, nullptr},
      {R"({"type":"object","properties":{"any":{}}})", true, nullptr},
      {R"({"type":"object","properties":{"d":{"description":"no type"}}})", true, nullptr},
      {R"({"type":"object","properties":{"l":{"type":"array"}}})", true, nullptr},
      {R"({"type":"object","properties":{"l":{"type":"array","items":true}}})", true, nullptr},
      // A recursive model goes whole: nothing is cut, nothing warned; a
      // "$ref" with members beside it is wrapped so that it stands alone.
      {R"({"$defs":{"Node":{"type":"object","properties":{"kids":{"type":"array","items":{"$ref":"#/$defs/Node"}},)"
       R"("next":{"$ref":"#/$defs/Node","description":"d","$comment":"c"}}}},"$ref":"#/$defs/Node"})",
       true,
       R"({"$defs":{"Node":{"type":"object","properties":{"kids":{"type":"array","items":{"$ref":"#/$defs/Node"}},)"
       R"("next":{"description":"d","$comment":"c","anyOf":[{"$ref":"#/$defs/Node"}]}}}},"$ref":"#/$defs/Node"})"},
      {R"({"type":"object"})", false, "null"},
  };
  for (const auto& c : cases) {
    std::vector<drelvo::core::Warning> warnings;
    const GeminiSchema out = gemini_schema(parse_json_value(c.schema), &warnings);
    EXPECT_EQ(out.json_schema, c.json_schema) << c.schema;
    EXPECT_EQ(to_json_text(out.schema), c.sent ? c.sent : to_json_text(parse_json_value(c.schema))) << c.schema;
    EXPECT_TRUE(warnings.empty()) << c.schema;
  }
  // A definition that reaches itself through required properties only: the
  // property that closes the cycle is sent as not required, with a warning.
  std::vector<drelvo::core::Warning> cut_warnings;
  const GeminiSchema cut = gemini_schema(
      parse_json_value(R"({"$defs":{"T":{"type":"object","properties":{"name":{"type":"string"},)"
                       R"("kids":{"type":"array","items":{"$ref":"#/$defs/T"}}},"required":["name","kids"]}},)"
                       R"("type":"object","properties":{"root":{"$ref":"#/$defs/T"}},"required":["root"]})"),
      &cut_warnings);
  EXPECT_TRUE(cut.json_schema);
  EXPECT_EQ(to_json_text(cut.schema["$defs"]["T"]["required"]), R"(["name"])");
  EXPECT_EQ(to_json_text(cut.schema["required"]), R"(["root"])");
  ASSERT_EQ(cut_warnings.size(), 1u);
  EXPECT_EQ(std::get<drelvo::core::Warning::Compatibility>(cut_warnings[0].value).feature,
            "JSON schema property #/$defs/T/properties/kids");

  // A reference that leads nowhere is still left out with a warning.
  std::vector<drelvo::core::Warning> warnings;
  const GeminiSchema broken =
      gemini_schema(parse_json_value(R"({"type":"object","properties":{"a":{"$ref":"#/$defs/Gone"}}})"), &warnings);
  EXPECT_FALSE(broken.json_schema);
  EXPECT_EQ(warnings.size(), 1u);
}


// Forms the service does not take are sent in ones it documents, each
// change that lets more through named in a warning.
TEST(GoogleSchema, WhatTheServiceDoesNotTake) {
  const auto features = [](const std::vector<drelvo::core::Warning>& warnings) {
    std::vector<std::string> out;
    for (const auto& w : warnings)
      std::visit(
          [&](const auto& kind) {
            if constexpr (requires { kind.feature; }) out.push_back(kind.feature);
          },
          w.value);
    return out;
  };
  const struct {
    const char* schema;
    bool json_schema;
    const char* sent;  // null: as the caller wrote it
    std::vector<std::string> warned;
  } cases[] = {
      // Recursion through the root: the required property on the cycle made optional.
      {R"({"type":"object","properties":{"label":{"type":"string"},"children":{"type":"array","items":{"$ref":"#"}}},)"
       R"("required":["label","children"]})",
       true,
       R"({"type":"object","properties":{"label":{"type":"string"},"children":{"type":"array","items":{"$ref":"#"}}},)"
       R"("required":["label"]})",
       {"JSON schema property #/properties/children"}},
      // An enum holding null: a nullable string enum, which says just as much.
      {R"({"type":"object","properties":{"s":{"enum":["open","closed",null],"title":"S"}},"required":["s"]})", false,
       R"({"required":["s"],"type":"object","properties":{"s":{"nullable":true,"type":"string","enum":["open","closed"]}}})",
       {}},
      // Booleans become a boolean alternative; one value alone is widened, with a word.
      {R"({"type":"object","properties":{"b":{"enum":["a",true]}}})", false,
       R"({"type":"object","properties":{"b":{"anyOf":[{"type":"string","enum":["a"]},{"type":"boolean"}]}}})",
       {"JSON schema enum at #/properties/b"}},
      {R"({"type":"object","properties":{"b":{"enum":[true,false,1]}}})", true,
       R"({"type":"object","properties":{"b":{"anyOf":[{"enum":[1]},{"type":"boolean"}]}}})", {}},
      // Keywords the subset lacks, each named at its place.
      {R"({"type":"object","$defs":{"P":{"type":"number","exclusiveMaximum":9}},"properties":{)"
       R"("price":{"type":"number","exclusiveMinimum":0,"multipleOf":0.5},"top":{"$ref":"#/$defs/P"},)"
       R"("tags":{"type":"array","items":{"type":"string"},"uniqueItems":true}}})",
       false,
       R"({"type":"object","properties":{"price":{"type":"number"},"top":{"type":"number"},)"
       R"("tags":{"type":"array","items":{"type":"string"}}}})",
       {"JSON schema keyword exclusiveMinimum at #/properties/price",
        "JSON schema keyword multipleOf at #/properties/price", "JSON schema keyword exclusiveMaximum at #/$defs/P",
        "JSON schema keyword uniqueItems at #/properties/tags"}},
  };
  for (const auto& c : cases) {
    std::vector<drelvo::core::Warning> warnings;
    const GeminiSchema out = gemini_schema(parse_json_value(c.schema), &warnings);
    EXPECT_EQ(out.json_schema, c.json_schema) << c.schema;
    EXPECT_EQ(to_json_text(out.schema), c.sent) << c.schema;
    EXPECT_EQ(features(warnings), c.warned) << c.schema;
  }
}
