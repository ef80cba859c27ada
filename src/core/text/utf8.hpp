// UTF-8 checks and repairs on byte strings: where a text first goes wrong,
// the lossy decoding that replaces each bad sequence by U+FFFD, and cutting
// a text at a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelvo::core {

struct Utf8Error {
  // Index of the first byte of the bad sequence.
  std::size_t valid_up_to = 0;
  // Length of the bad sequence (its maximal subpart, 1 to 3 bytes), or 0
  // when the text ends inside an otherwise well-formed character.
  std::size_t error_len = 0;
};

// Nothing when `bytes` is well-formed UTF-8.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal
// subpart, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);
// Appends the same to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The UTF-8 bytes of the code point `cp` (below 0x110000; a surrogate in
// the three-byte form) written to `out`; gives how many (1 to 4).
inline std::size_t encode_utf8(std::uint32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

// The longest prefix of `text` of at most `n` bytes that does not end inside
// a character (judged by continuation bytes only).
std::string_view floor_char_boundary(std::string_view text, std::size_t n);

}  // namespace drelvo::core
