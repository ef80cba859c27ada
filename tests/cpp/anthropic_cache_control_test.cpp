#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "providers/anthropic/convert_messages.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::test::warning_lines;

namespace {
std::optional<Json> options(const char* json) { return parse_json_value(json); }
}  // namespace

TEST(AnthropicCacheControl, Option) {
  struct Case {
    const char* options;
    const char* expected;  // "none" or compact JSON
  } cases[] = {
      {R"({"anthropic":{"cacheControl":{"type":"a"},"cache_control":{"type":"b"}}})", R"({"type":"a"})"},
      {R"({"anthropic":{"cache_control":{"type":"b"}}})", R"({"type":"b"})"},
      {R"({"anthropic":{"cacheControl":null}})", "null"},
      {R"({"cacheControl":{"type":"a"}})", "none"},
      {R"({"anthropic":"x"})", "none"},
  };
  for (const auto& c : cases) {
    const auto v = anthropic_cache_control_option(options(c.options));
    EXPECT_EQ(v ? drelvo::core::to_json_text(*v) : "none", c.expected) << c.options;
  }
  EXPECT_FALSE(anthropic_cache_control_option(std::nullopt));
}

TEST(AnthropicCacheControl, FourBreakpointsThenWarnings) {
  CacheControlValidator v;
  const auto asks = options(R"({"anthropic":{"cacheControl":{"type":"ephemeral"}}})");
  EXPECT_FALSE(v.validate(asks, "thinking block", false));
  EXPECT_EQ(v.breakpoints(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(v.validate(asks, "user message part", true));
  EXPECT_FALSE(v.validate(asks, "user message part", true));
  EXPECT_FALSE(v.validate(asks, "user message", true));
  EXPECT_FALSE(v.validate(std::nullopt, "user message", true));
  EXPECT_EQ(warning_lines(v.warnings()),
            (std::vector<std::string>{
                "unsupported|cache_control on non-cacheable context|cache_control cannot be set on thinking block. It "
                "will be ignored.",
                "unsupported|cacheControl breakpoint limit|Maximum 4 cache breakpoints exceeded (found 5). This "
                "breakpoint will be ignored.",
                "unsupported|cacheControl breakpoint limit|Maximum 4 cache breakpoints exceeded (found 6). This "
                "breakpoint will be ignored."}));
}

TEST(AnthropicCacheControl, ToolOutputProviderOptions) {
  struct Case {
    const char* output;
    const char* expected;
  } cases[] = {
      {R"({"type":"text","value":"v","providerOptions":null})", "null"},
      {R"({"type":"content","value":[{"type":"text"},{"providerOptions":{"a":1}},{"providerOptions":{"a":2}}]})",
       R"({"a":1})"},
      {R"({"type":"content","value":[]})", "none"},
      {R"({"type":"text","value":[{"providerOptions":{"a":1}}]})", "none"},
  };
  for (const auto& c : cases) {
    const auto v = tool_output_provider_options(parse_json_value(c.output));
    EXPECT_EQ(v ? drelvo::core::to_json_text(*v) : "none", c.expected) << c.output;
  }
}
