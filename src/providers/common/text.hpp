// Small text helpers of the provider code: Unicode white-space trimming,
// name sanitising and the quoted form in which messages show a value.
#pragma once

#include <string>
#include <string_view>

namespace drelvo::providers::common {

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view s);

// Keeps only Unicode letters and digits (any script), "-" and "_".
std::string sanitize_name_chars(std::string_view s);

// `s` as a double-quoted literal, with quotes, backslashes and control
// characters escaped, for showing user input inside error messages.
std::string quoted_literal(std::string_view s);

}  // namespace drelvo::providers::common
