/*
 * Checks how the configuration text is read: what is left out gets its default, in the object form
 * as in the array form, while wrong types, unknown keys and surplus elements are refused with an
 * exact message and position.
 */
#include "core/config/moa_config.hpp"

#include <gtest/gtest.h>

#include "read_failure.hpp"

using namespace drelvo::core;

namespace {
// The provider is a parameter because the one-element array ["x"] changes that field alone and
// must leave the other four at their defaults.
void expect_defaults_after(const MoaConfig& c, std::string_view provider) {
  EXPECT_EQ(c.provider_name, provider);
  EXPECT_EQ(c.model_id, "moa");
  EXPECT_FALSE(c.aggregator_instructions);
  EXPECT_TRUE(c.strip_reference_tools);
  EXPECT_EQ(c.fail_mode, MoaFailMode::BestEffort);
}
}  // namespace

TEST(MoaConfig, DefaultsFillWhatIsMissing) {
  expect_defaults_after(default_moa_config(), "moa");
  expect_defaults_after(parse_moa_config("{}"), "moa");
  expect_defaults_after(parse_moa_config("[]"), "moa");
  expect_defaults_after(parse_moa_config(R"(["x"])"), "x");
  expect_defaults_after(parse_moa_config(R"({"aggregator_instructions":null})"), "moa");

  // The array gives the fields in order: provider, model, instructions, tool stripping, fail mode.
  // The last one shows that a variant may be an object with a null value as well as a plain
  // string.
  const auto c = parse_moa_config(R"(["p","m","Be brief.",false,{"fail_fast":null}])");
  EXPECT_EQ(c.model_id, "m");
  EXPECT_EQ(c.aggregator_instructions, "Be brief.");
  EXPECT_FALSE(c.strip_reference_tools);
  EXPECT_EQ(c.fail_mode, MoaFailMode::FailFast);
  EXPECT_EQ(parse_moa_config(R"({"fail_mode":"fail_fast"})").fail_mode, MoaFailMode::FailFast);
}

TEST(MoaConfig, ReadingErrors) {
  // Null is fine for the instructions, as the test above shows, but not for the other fields tried
  // here.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"fail_mode":"fail-fast"})",
       "unknown variant `fail-fast`, expected `best_effort` or `fail_fast` at line 1 column 24"},
      {R"({"fail_mode":null})", "expected value at line 1 column 14"},
      {R"({"strip_reference_tools":null})", "invalid type: null, expected a boolean at line 1 column 29"},
      {R"({"provider_name":null})", "invalid type: null, expected a string at line 1 column 21"},
      {R"(["p","m",null,true,"best_effort",6])", "trailing characters at line 1 column 34"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"failmode":"fail_fast"})",
       "unknown field `failmode`, expected one of `provider_name`, `model_id`, `aggregator_instructions`, "
       "`strip_reference_tools`, `fail_mode` at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_moa_config, c.text), c.error) << c.text;
}
