// The escapes of a JSON string, read one way by every reader of escaped
// text: the JSON reader, and the search for credentials written in escapes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/hex_digit.hpp"

namespace drelvo::core {

namespace json_escape_detail {
// What follows a backslash in a two-character escape, and what it stands for.
inline constexpr auto kShortEscapes = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();
}  // namespace json_escape_detail

// The byte a two-character escape stands for ('n' after the backslash
// gives a line feed); -1 for a character that starts none ('u' included).
constexpr int json_short_escape(char c) {
  return json_escape_detail::kShortEscapes[static_cast<unsigned char>(c)];
}

// The code unit written by the four hexadecimal digits at `at` ("00e9" of
// "\u00e9"), or -1 when there are not four there.
constexpr int json_hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const int d = hex_digit_value(text[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

constexpr bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point a UTF-16 pair of escapes stands for.
constexpr std::uint32_t join_surrogates(std::uint32_t high, std::uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace drelvo::core
