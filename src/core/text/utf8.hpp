// UTF-8 checks and repairs on byte strings: where a text first goes wrong,
// the lossy decoding that replaces each bad sequence by U+FFFD, and cutting
// a text at a character boundary.
#pragma once

#include <cstddef>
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

// The longest prefix of `text` of at most `n` bytes that does not end inside
// a character (judged by continuation bytes only).
std::string_view floor_char_boundary(std::string_view text, std::size_t n);

}  // namespace drelvo::core
