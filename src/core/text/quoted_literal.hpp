// The quoted form in which messages show a value the user gave.
#pragma once

#include <string>
#include <string_view>

namespace drelvo::core {

// `s` as a double-quoted literal, with quotes, backslashes and control
// characters escaped, for showing user input inside error messages.
std::string quoted_literal(std::string_view s);

}  // namespace drelvo::core
