#include "core/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace drelvo::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the leading run of ASCII bytes, eight at a time where it can.
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i >= n) break;
    const unsigned char b = p[i];
    std::size_t width;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return Utf8Error{i, 1};
    }
    // Second byte has a narrowed range; the rest are plain continuations.
    if (i + 1 >= n) return Utf8Error{i, 0};
    if (p[i + 1] < lo || p[i + 1] > hi) return Utf8Error{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Error{i, 0};
      if (!is_cont(p[i + k])) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    auto err = check_utf8(bytes);
    if (!err) {
      out.append(bytes);
      return;
    }
    out.append(bytes.substr(0, err->valid_up_to));
    out.append(kReplacement);
    if (err->error_len == 0) return;
    bytes.remove_prefix(err->valid_up_to + err->error_len);
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string_view floor_char_boundary(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  std::size_t i = n;
  while (i > 0 && is_cont(static_cast<unsigned char>(text[i]))) --i;
  return text.substr(0, i);
}

}  // namespace drelvo::core
