#include "core/text/unicode_space.hpp"

#include <gtest/gtest.h>

using drelvo::core::trim_unicode_whitespace;

TEST(UnicodeSpace, Trim) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  null  ", "null"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},               // no-break space, ideographic space
      {"\xE2\x80\xA8" "a b\xC2\x85", "a b"},         // line separator, next line
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},      // zero-width space is not white space
      {"x\xC3\xA9", "x\xC3\xA9"},                    // a multi-byte letter at the end stays
      {" \xFF ", "\xFF"},                            // invalid bytes are not space
      {"\xA0 ", "\xA0"},                             // a lone continuation byte neither
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}
