// Percent-decoding of URL text: "%2F" becomes "/"; a '%' not followed by
// two hex digits stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace drelvo::core {

std::string percent_decode(std::string_view text);

}  // namespace drelvo::core
