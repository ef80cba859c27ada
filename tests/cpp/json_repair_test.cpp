#include "core/generate/json_repair.hpp"

#include <optional>
#include <utility>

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

// Text cut off, or after the value, is the repair's to drop; a value it
// cannot read is reported, at its first character, unless a later mark
// keeps it in the result.
TEST(JsonRepair, ReportsValuesItCannotRead) {
  struct Case {
    const char* in;
    const char* out;
    std::optional<std::size_t> unreadable_at;
  } cases[] = {
      {R"({"a": NaN})", "{}", 6},
      {R"({"a": True})", "{}", 6},
      {R"({"a": 1, "b": 'x'})", R"({"a": 1})", 14},
      {"[1, NaN]", "[1]", 4},
      {R"({"a": {"b": Yes}})", R"({"a": {}})", 12},
      {R"({"a": 1x)", R"({"a": 1})", 7},
      {R"({"a": "\uZZ"})", R"({"a": ""})", 9},
      {R"({"a": 1, b: 2})", R"({"a": 1})", 9},
      {R"({"a": «x»})", "{}", 6},
      // Nothing the model wrote is lost.
      {R"({"a": 1, "b": "x)", R"({"a": 1, "b": "x"})", std::nullopt},
      {R"({"a": 1,})", R"({"a": 1})", std::nullopt},
      {"[1, 2,\n]", "[1, 2]", std::nullopt},
      {R"({"a": 1, "b":)", R"({"a": 1})", std::nullopt},
      {R"({"a": -)", "{}", std::nullopt},
      {"[1e", "[1]", std::nullopt},
      {R"({"a": 1} and NaN)", R"({"a": 1})", std::nullopt},
      {"Sure: 42", "Sure: 42", std::nullopt},
      // Skipped but kept: the reader sees it.
      {R"({"a": trux})", R"({"a": trux})", std::nullopt},
      {R"({"a": 1 "b": 2})", R"({"a": 1 "b": 2})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = drelvo::core::repair_json_reporting(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.text, repair_json(c.in)) << c.in;
    EXPECT_EQ(r.unreadable_at, c.unreadable_at) << c.in;
  }
}

// Text after a complete top-level value is dropped and its start reported;
// an unfinished value has no such rest.
TEST(JsonRepair, ReportsTextAfterTheValue) {
  struct Case {
    const char* in;
    std::optional<std::size_t> rest_at;
  } cases[] = {
      {R"({"a": 1}{"a": 2})", 8},
      {R"({"a": 1} and then prose)", 9},
      {"12 apples", 3},
      {"\"x\"\n\n  y", 7},
      {R"({"a": 1}  )", std::nullopt},
      {R"({"a": 1)", std::nullopt},
      {"12", std::nullopt},
      {"tru", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(drelvo::core::repair_json_reporting(c.in).rest_at, c.rest_at) << c.in;
}

TEST(JsonRepair, FindsTheValueInACodeFence) {
  struct Case {
    const char* in;
    std::optional<std::pair<const char*, const char*>> found;  // inner, after
  } cases[] = {
      {"```json\n{\"a\": 1}\n```", std::pair{"{\"a\": 1}", ""}},
      {"  ```JSON \n[1]\n```\n", std::pair{"[1]", ""}},
      {"```\n{\"a\": 1}\n```", std::pair{"{\"a\": 1}", ""}},
      {"Here is the JSON:\n\n```json\n{\"a\": 1}\n```\nDone.", std::pair{"{\"a\": 1}", "Done."}},
      {"```json\n{\"a\": [1, 2", std::pair{"{\"a\": [1, 2", ""}},
      {"```json\n{\"a\": \"```x\"}\n```", std::pair{"{\"a\": \"```x\"}", ""}},
      {"```python\n{\"a\": 1}\n```", std::nullopt},
      {"{\"a\": 1}\n```json\n{\"a\": 2}\n```", std::nullopt},
      {"One line.\nAnother line.\n```json\n{}\n```", std::nullopt},
      {"```json", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto fenced = drelvo::core::fenced_json(c.in);
    ASSERT_EQ(fenced.has_value(), c.found.has_value()) << c.in;
    if (!fenced) continue;
    EXPECT_EQ(fenced->inner, c.found->first) << c.in;
    EXPECT_EQ(fenced->after, c.found->second) << c.in;
  }
}
