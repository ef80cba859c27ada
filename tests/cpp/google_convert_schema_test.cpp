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
      {R"({"anyOf":"x","oneOf":{},"allOf":[true]})", R"({"allOf":[{"type":"boolean","properties":{}}]})", nullptr},
      {R"({"const":"a"})", R"({"enum":["a"]})", nullptr},
      {R"({"const":"a","enum":["b","c"]})", R"({"enum":["b","c"]})", nullptr},
      {R"({"properties":{"a":null,"b":true}})", R"({"properties":{"a":null,"b":{"type":"boolean","properties":{}}}})",
       nullptr},
      {R"({"properties":"x"})", "{}", nullptr},
      {R"({"items":null})", R"({"items":null})", nullptr},
      {R"({"items":[{"type":"object"},{"type":"string","pattern":"x"}]})",
       R"({"items":[{"type":"object"},{"type":"string"}]})", nullptr},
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
