// Unicode white space (the White_Space property) and trimming of UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace drelvo::core {

bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing white space. Bytes that do not form
// valid UTF-8 count as non-space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first control character (C0, DEL or C1) or white space in `text`, with
// its byte offset; nothing when there is none. Bytes that do not form valid
// UTF-8 are passed over.
struct FoundChar {
  char32_t code = 0;
  std::size_t offset = 0;
};
std::optional<FoundChar> find_control_or_space(std::string_view text);

}  // namespace drelvo::core
