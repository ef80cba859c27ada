// Small text helpers of the provider code: name sanitising and the quoted
// form in which messages show a value.
#pragma once

#include <string>
#include <string_view>

#include "core/text/quoted_literal.hpp"

namespace drelvo::providers::common {

// Keeps only Unicode letters and digits (any script), "-" and "_".
std::string sanitize_name_chars(std::string_view s);

using core::quoted_literal;

}  // namespace drelvo::providers::common
