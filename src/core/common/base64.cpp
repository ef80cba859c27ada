#include "core/common/base64.hpp"

#include <openssl/evp.h>

namespace drelvo::core {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length, so large inputs go in slices of
  // whole 3-byte groups.
  constexpr std::size_t kSlice = 3 * (1u << 28);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, bytes.size() - at);
    const std::size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data() + at,
                                        static_cast<int>(n));
    out.resize(start + static_cast<std::size_t>(written));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  constexpr std::size_t kSlice = 4 * (1u << 28);
  for (std::size_t at = 0; at < text.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, text.size() - at);
    const std::size_t start = out.size();
    out.resize(start + n / 4 * 3);
    const int written = EVP_DecodeBlock(out.data() + start, reinterpret_cast<const unsigned char*>(text.data() + at),
                                        static_cast<int>(n));
    if (written < 0) return std::nullopt;
    out.resize(start + static_cast<std::size_t>(written));
  }
  // EVP_DecodeBlock keeps the bytes that padding stands for; drop them.
  out.resize(out.size() - pad);
  return out;
}

}  // namespace drelvo::core
