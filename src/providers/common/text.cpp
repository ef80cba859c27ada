#include "providers/common/text.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace drelvo::providers::common {

namespace {

// Decodes the code point at `s[i]`; gives its length, or -1 for invalid UTF-8.
utf8proc_ssize_t decode(std::string_view s, std::size_t i, std::int32_t& c) {
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                          static_cast<utf8proc_ssize_t>(s.size() - i), &c);
}

bool is_letter_or_digit(std::int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string sanitize_name_chars(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::int32_t c = 0;
    const auto n = decode(s, i, c);
    if (n <= 0) {
      ++i;
      continue;
    }
    if (c == '-' || c == '_' || is_letter_or_digit(c)) out.append(s.substr(i, static_cast<std::size_t>(n)));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace drelvo::providers::common
