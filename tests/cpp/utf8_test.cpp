#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

using namespace drelvo::core;

TEST(Utf8, FirstErrorAndMaximalSubparts) {
  struct Case {
    std::string bytes;
    std::optional<std::pair<std::size_t, std::size_t>> error;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain ascii text, long enough for the fast path", std::nullopt, "plain ascii text, long enough for the fast path"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", std::pair{1, 1}, "a\xEF\xBF\xBD" "b"},
      {"a\xE2\x82(", std::pair{1, 2}, "a\xEF\xBF\xBD("},
      {"\xF0\x9F\x98(", std::pair{0, 3}, "\xEF\xBF\xBD("},
      {"\xED\xA0\x80", std::pair{0, 1}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", std::pair{0, 1}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"ok\xE2\x82", std::pair{2, 0}, "ok\xEF\xBF\xBD"},                          // cut at the end
  };
  for (const auto& c : cases) {
    auto err = check_utf8(c.bytes);
    if (c.error) {
      ASSERT_TRUE(err) << c.bytes;
      EXPECT_EQ(err->valid_up_to, c.error->first);
      EXPECT_EQ(err->error_len, c.error->second);
    } else {
      EXPECT_FALSE(err);
    }
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf8, FloorCharBoundary) {
  const std::string text = "ab\xE2\x82\xAC";  // 5 bytes
  EXPECT_EQ(floor_char_boundary(text, 10), text);
  EXPECT_EQ(floor_char_boundary(text, 5), text);
  EXPECT_EQ(floor_char_boundary(text, 4), "ab");
  EXPECT_EQ(floor_char_boundary(text, 2), "ab");
  EXPECT_EQ(floor_char_boundary("\x80\x80\x80", 2), "");
}
