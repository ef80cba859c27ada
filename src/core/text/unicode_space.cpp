#include "core/text/unicode_space.hpp"

#include <cstddef>

namespace drelvo::core {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Decodes the code point starting at `i`, setting `len`; kInvalid when the
// bytes there are not one well-formed sequence.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const unsigned char b = byte(s, i);
  char32_t c;
  char32_t min;
  if (b < 0x80) {
    len = 1;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (i + len > s.size()) return kInvalid;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cont = byte(s, i + k);
    if ((cont & 0xC0) != 0x80) return kInvalid;
    c = (c << 6) | (cont & 0x3F);
  }
  return c < min ? kInvalid : c;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, begin, len);
    if (c == kInvalid || !is_unicode_whitespace(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (byte(text, start) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t len = 0;
    const char32_t c = decode_at(text, start, len);
    if (c == kInvalid || start + len != end || !is_unicode_whitespace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<FoundChar> find_control_or_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Visible ASCII, nearly every byte of a URL or a header, is neither.
    if (const auto byte = static_cast<unsigned char>(text[i]); byte > 0x20 && byte < 0x7F) {
      ++i;
      continue;
    }
    std::size_t len = 1;
    const char32_t c = decode_at(text, i, len);
    if (c == kInvalid) {
      ++i;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_whitespace(c)) return FoundChar{c, i};
    i += len;
  }
  return std::nullopt;
}

}  // namespace drelvo::core
