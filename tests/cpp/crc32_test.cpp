#include "transport/crc32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace drelvo::transport {
namespace {

// The CRC a bit at a time, as the polynomial defines it.
std::uint32_t bitwise_crc(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
  }
  return ~c;
}

TEST(Crc32, CheckValue) {
  EXPECT_EQ(crc32_ieee("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee(""), 0u);
  EXPECT_EQ(crc32_ieee("", 0x12345678u), 0x12345678u);
}

// Continuing from an earlier result gives the CRC of the whole.
TEST(Crc32, ContinuesAcrossSplits) {
  std::mt19937 rng(7);
  std::string data(300, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  const auto whole = bitwise_crc(data);
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    const auto head = std::string_view(data).substr(0, cut);
    const auto tail = std::string_view(data).substr(cut);
    ASSERT_EQ(crc32_ieee(tail, crc32_ieee(head)), whole) << "cut " << cut;
  }
}

}  // namespace
}  // namespace drelvo::transport
