/*
 * Reads the options of a search call from JSON, where the query alone is required. The tests show
 * which optional members stay unset, which values are kept as given, and the exact error texts
 * with their positions.
 */
#include "core/media/search_options.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_failure.hpp"

using namespace drelvo::core;

TEST(SearchOptions, ReadsQueryAndOptionalMembers) {
  // A member that is null counts as absent, one that is not known is skipped, and an array gives
  // the members by position.
  for (const char* text : {R"({"query":"q"})", R"({"query":"q","max_results":null,"future":{"x":[1]}})",
                           "[\"q\",null,null,null,null,null,null,null]"}) {
    const auto o = parse_search_call_options(text);
    EXPECT_EQ(o.query, "q") << text;
    EXPECT_FALSE(o.max_results || o.include_raw_content || o.time_range || o.include_domains || o.exclude_domains ||
                 o.provider_options || o.headers)
        << text;
  }
  const auto o = parse_search_call_options(
      R"({"query":"","max_results":5,"include_raw_content":false,"time_range":"week","include_domains":["a.org"],)"
      R"("exclude_domains":[],"provider_options":{"tavily":{"depth":"advanced"}},"headers":{"h":"1","h":"2"}})");
  EXPECT_EQ(o.max_results, 5u);
  EXPECT_EQ(o.include_raw_content, false);
  EXPECT_EQ(o.time_range, "week");
  EXPECT_EQ(o.include_domains, std::vector<std::string>{"a.org"});
  // An empty list stays a list, distinct from one that was not given.
  EXPECT_EQ(o.exclude_domains, std::vector<std::string>{});
  EXPECT_EQ(o.provider_options->find("tavily")->at("depth"), "advanced");
  EXPECT_EQ(o.headers->size(), 1u);
  // When a header is repeated, the later value replaces the earlier one.
  EXPECT_EQ(*o.headers->find("h"), "2");
}

TEST(SearchOptions, ReadingErrors) {
  // Numbers are read strictly: 1.0 is refused for an integer member although its value is whole. A
  // missing query is reported at the closing brace, once all members have been seen.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"max_results":3})", "missing field `query` at line 1 column 17"},
      {R"({"query":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"query":"q","max_results":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 30"},
      {R"({"query":"q","include_domains":"a.org"})",
       "invalid type: string \"a.org\", expected a sequence at line 1 column 38"},
      {R"(["q",null])", "invalid length 2, expected struct SearchCallOptions with 9 elements at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_search_call_options, c.text), c.error) << c.text;
}
