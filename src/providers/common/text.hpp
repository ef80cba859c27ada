// Small text helpers of the provider code: name sanitising and the quoted
// form in which messages show a value.
#pragma once

#include <string>
#include <string_view>

namespace drelvo::providers::common {

// Keeps only Unicode letters and digits (any script), "-" and "_".
std::string sanitize_name_chars(std::string_view s);

// `s` as a double-quoted literal, with quotes, backslashes and control
// characters escaped, for showing user input inside error messages.
std::string quoted_literal(std::string_view s);

}  // namespace drelvo::providers::common
