#include "core/generate/json_repair.hpp"

#include <gtest/gtest.h>

using drelvo::core::repair_json;

TEST(JsonRepair, ClosesTheLongestValidPrefix) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"  \n ", ""},
      {"-", ""},
      {R"({"a": 1)", R"({"a": 1})"},
      {R"({"a": 1,)", R"({"a": 1})"},
      {R"({"a":)", R"({})"},
      {R"({"a)", R"({})"},
      {R"({"a": "hel)", R"({"a": "hel"})"},
      {R"({"a": tr)", R"({"a": true})"},
      {"[n", "[null]"},
      {"f", "false"},
      {R"(["x\)", R"(["x"])"},
      {R"("\u00)", R"("")"},
      {R"("\u00e9)", R"("\u00e9")"},
      {"[1, 2", "[1, 2]"},
      {"[1.", "[1]"},
      {"[1e", "[1]"},
      {R"({"a": 1}xyz)", R"({"a": 1})"},
      {R"({"a":1} {"b":2})", R"({"a":1})"},
      {"[-", "[-]"},
      {R"({"a": trux)", R"({"a": tru})"},
      {R"({"a": trux})", R"({"a": trux})"},
      {R"({"a": [{"b": "c)", R"({"a": [{"b": "c"}]})"},
      {R"({"a": [1, 2]})", R"({"a": [1, 2]})"},
      {R"({"name": "café ☕)", R"({"name": "café ☕"})"},
      // A code fence is not stripped: its "n" starts a literal at the top level.
      {"```json\n{\"a\": 1}\n```", "```json"},
      {R"({"a": false, "b": nul)", R"({"a": false, "b": null})"},
      {R"({"a": 12})", R"({"a": 12})"},
      {R"([1, 2],)", R"([1, 2])"},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_json(c.in), c.out) << c.in;
}
