// Percent-encoding of one URL path segment or query value: everything but
// the unreserved characters (letters, digits, "-", ".", "_", "~") is escaped,
// so that a value cannot add path segments, a query or a fragment.
#pragma once

#include <string>
#include <string_view>

namespace drelvo::providers::common {

std::string percent_encode_component(std::string_view text);

}  // namespace drelvo::providers::common
