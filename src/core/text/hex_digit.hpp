// Reading hexadecimal digits, in either case: the one reader of "%2F"
// escapes, "\u00e9" escapes and hexadecimal hashes.
#pragma once

namespace drelvo::core {

// The value of the hexadecimal digit `c` (0 to 15), or -1 when it is none.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

}  // namespace drelvo::core
