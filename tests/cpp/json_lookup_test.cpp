/*
 * Checks small lookups in loosely shaped JSON: a tool by its function's name, an id, and the text
 * of a text block. Input of another shape gives nullopt.
 */
#include "providers/common/json_lookup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace drelvo::providers::common;
using drelvo::core::Json;

TEST(JsonLookup, FindToolByFunctionName) {
  const std::vector<Json> tools = {
      Json::parse(R"({"function":{"name":5}})"),
      Json::parse(R"({"function":{"name":"a"}})"),
      Json::parse(R"({"function":{"name":"a","x":1}})"),
      Json::parse(R"({"name":"b"})"),
  };
  // tools[2] has the same name, so this pins that the first match wins; the numeric name before it
  // is stepped over.
  EXPECT_EQ(find_tool_by_function_name(tools, "a"), tools[1]);
  // The name "b" stands beside, not under, a "function" member.
  EXPECT_EQ(find_tool_by_function_name(tools, "b"), std::nullopt);
  EXPECT_EQ(find_tool_by_function_name({}, "a"), std::nullopt);
}

TEST(JsonLookup, StringOrJsonIdAndTextBlock) {
  EXPECT_EQ(string_or_json_id("given", Json::parse(R"({"id":"x"})")), "given");
  EXPECT_EQ(string_or_json_id(std::nullopt, Json::parse(R"({"id":"x"})")), "x");
  // A numeric id is not turned into text.
  EXPECT_EQ(string_or_json_id(std::nullopt, Json::parse(R"({"id":7})")), std::nullopt);
  EXPECT_EQ(string_or_json_id(std::nullopt, Json::parse(R"(["id"])")), std::nullopt);

  EXPECT_EQ(text_block_text(Json::parse(R"({"type":"text","text":"x"})")), "x");
  for (const char* other : {R"({"type":"Text","text":"x"})", R"({"type":"text","text":1})", R"({"text":"x"})",
                            R"({"type":["text"],"text":"x"})", R"("text")"})
    EXPECT_EQ(text_block_text(Json::parse(other)), std::nullopt) << other;
}
