/*
 * Converts between bytes and padded base64 text in the standard alphabet with + and /. Encoding
 * goes through OpenSSL, decoding through a table built at compile time. base64_decode sizes a
 * vector with base64_decoded_size and lets base64_decode_to fill it; a direct caller of the latter
 * must provide that many bytes itself, since it gets only a raw pointer.
 */
#include "core/common/base64.hpp"

#include <array>
#include <string_view>

#include <openssl/evp.h>

namespace drelvo::core {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length, so large inputs go in slices of
  // whole 3-byte groups.
  constexpr std::size_t kSlice = 3 * (1u << 28);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // A full slice of 805,306,368 bytes gives 2^30 characters, and both fit an int. Only the last
  // slice can end in padding, so the pieces join into one valid text.
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, bytes.size() - at);
    const std::size_t start = out.size();
    // The extra byte is for the NUL that EVP_EncodeBlock writes after the text; the second resize
    // drops it. Four input bytes need 8 + 1.
    out.resize(start + (n + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data() + at,
                                        static_cast<int>(n));
    out.resize(start + static_cast<std::size_t>(written));
  }
  return out;
}

namespace {

// 0 to 63 for the alphabet, 0x80 for every other byte.
constexpr std::array<std::uint8_t, 256> kDecode = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0x80);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

}  // namespace

// "TWE=" gives 3 - 1 = 2. Padding is ignored when the length is not a multiple of four, which the
// decoders reject anyway.
std::size_t base64_decoded_size(std::string_view text) {
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  return text.size() / 4 * 3 - (text.size() % 4 == 0 ? pad : 0);
}

// A table decoder rather than EVP_DecodeBlock: embeddings arrive as megabytes
// of base64, and this reads them several times faster.
bool base64_decode_to(std::string_view text, std::uint8_t* out) {
  if (text.size() % 4 != 0) return false;
  const std::size_t pad = text.size() / 4 * 3 - base64_decoded_size(text);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  std::uint8_t bad = 0;
  // Every group but the last holds four alphabet characters.
  const std::size_t full = pad ? groups - 1 : groups;
  for (std::size_t g = 0; g < full; ++g, in += 4, out += 3) {
    const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
    // Alphabet values stay below 64, so bit 7 survives in bad only if some character was foreign.
    // One test at the end replaces a branch per group, and on failure out is already partly
    // written.
    bad |= a | b | c | d;
    const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
  }
  if (pad) {
    // With one pad the third character is still looked up, so "AB=C", which also counts as one
    // pad, fails on its '='. "TQ==" has two and writes the single byte 0x4D.
    const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]], c = pad == 1 ? kDecode[in[2]] : 0;
    bad |= a | b | c;
    const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    if (pad == 1) out[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return (bad & 0x80) == 0;
}

// Empty text yields an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(base64_decoded_size(text));
  if (!base64_decode_to(text, out.data())) return std::nullopt;
  return out;
}

}  // namespace drelvo::core
