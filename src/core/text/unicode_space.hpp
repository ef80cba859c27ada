// Unicode white space (the White_Space property) and trimming of UTF-8 text.
#pragma once

#include <string_view>

namespace drelvo::core {

bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing white space. Bytes that do not form
// valid UTF-8 count as non-space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace drelvo::core
