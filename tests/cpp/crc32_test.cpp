#include "transport/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

namespace drelvo::transport {
namespace {

std::uint32_t zlib_crc(std::string_view bytes, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(
      ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(Crc32, CheckValue) {
  EXPECT_EQ(crc32_ieee("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee_portable("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee(""), 0u);
  EXPECT_EQ(crc32_ieee("", 0x12345678u), 0x12345678u);
}

// Every length up to a few fold rounds, at every alignment, against zlib:
// the folding path, its hand-over to the table at each tail length, and
// the table alone.
TEST(Crc32, MatchesZlibOnRandomData) {
  std::mt19937 rng(23);
  std::string data(700, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t len = 0; offset + len <= data.size(); ++len) {
      const auto bytes = std::string_view(data).substr(offset, len);
      const auto expected = zlib_crc(bytes);
      ASSERT_EQ(crc32_ieee(bytes), expected) << "offset " << offset << " length " << len;
      ASSERT_EQ(crc32_ieee_portable(bytes), expected) << "offset " << offset << " length " << len;
    }
  }
  std::string big(1 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  EXPECT_EQ(crc32_ieee(big), zlib_crc(big));
}

// Continuing from an earlier result gives the CRC of the whole, whichever
// path each part takes.
TEST(Crc32, ContinuesAcrossSplits) {
  std::mt19937 rng(7);
  std::string data(300, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  const auto whole = zlib_crc(data);
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    const auto head = std::string_view(data).substr(0, cut);
    const auto tail = std::string_view(data).substr(cut);
    ASSERT_EQ(crc32_ieee(tail, crc32_ieee(head)), whole) << "cut " << cut;
    ASSERT_EQ(crc32_ieee(tail, crc32_ieee_portable(head)), whole) << "cut " << cut;
  }
}

}  // namespace
}  // namespace drelvo::transport
