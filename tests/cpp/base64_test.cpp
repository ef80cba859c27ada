#include "core/common/base64.hpp"

#include <gtest/gtest.h>

using drelvo::core::base64_encode;

TEST(Base64, StandardAlphabetWithPadding) {
  const auto enc = [](std::string_view s) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}), "iVBORw0KGgo=");
}
