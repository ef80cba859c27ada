#include "providers/common/text.hpp"

#include <gtest/gtest.h>

using namespace drelvo::providers::common;

TEST(ProviderText, SanitizeNameChars) {
  EXPECT_EQ(sanitize_name_chars("my tool (v2).py"), "mytoolv2py");
  EXPECT_EQ(sanitize_name_chars("名前-1"), "名前-1");
  EXPECT_EQ(sanitize_name_chars("..."), "");
  EXPECT_EQ(sanitize_name_chars("a_b\xff!"), "a_b");
}

TEST(ProviderText, QuotedLiteral) {
  EXPECT_EQ(quoted_literal("env:"), "\"env:\"");
  EXPECT_EQ(quoted_literal("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
  EXPECT_EQ(quoted_literal("é"), "\"é\"");
}
