#include "providers/common/text.hpp"

#include <gtest/gtest.h>

using namespace drelvo::providers::common;

TEST(ProviderText, TrimUnicodeWhitespace) {
  EXPECT_EQ(trim_unicode_whitespace("  a b \t"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80name\xc2\xa0"), "name");  // ideographic and no-break spaces
  EXPECT_EQ(trim_unicode_whitespace(" \n "), "");
  EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero-width space is no white space
}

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
