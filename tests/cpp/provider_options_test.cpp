#include "core/config/provider_options.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "read_failure.hpp"

using namespace drelvo::core;

TEST(ProviderOptions, ReadsEveryMember) {
  const auto o = parse_provider_options(
      R"({"base_url":"","headers":{"X-A":"1","X-A":"2"},"organization":"org","project":"p","max_retries":0,)"
      R"("body_overrides":{"b":null,"a":[1]}})");
  EXPECT_EQ(o.base_url, "");
  ASSERT_TRUE(o.headers);
  EXPECT_EQ(o.headers->size(), 1u);
  EXPECT_EQ(*o.headers->find("X-A"), "2");
  EXPECT_EQ(o.organization, "org");
  EXPECT_EQ(o.project, "p");
  EXPECT_EQ(o.max_retries, 0u);
  ASSERT_TRUE(o.body_overrides);
  // A null inside the overrides is a removal for the merge, so it is kept.
  EXPECT_EQ(to_json_text(*o.body_overrides), R"({"b":null,"a":[1]})");

  const auto empty = parse_provider_options(R"({"body_overrides":null,"max_retries":null})");
  EXPECT_FALSE(empty.body_overrides);
  EXPECT_FALSE(empty.max_retries);
}

TEST(ProviderOptions, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"max_retries":2.5})", "invalid type: floating point `2.5`, expected u32 at line 1 column 18"},
      {R"({"max_retries":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"headers":{"a":true}})", "invalid type: boolean `true`, expected a string at line 1 column 20"},
      {"[null,null,null,null,null]", "invalid length 5, expected struct ProviderOptions with 6 elements at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_provider_options, c.text), c.error) << c.text;
}
