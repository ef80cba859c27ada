// Percent-encoding of one URL path segment or query value: everything but
// the unreserved characters (letters, digits, "-", ".", "_", "~") is escaped,
// so that a value cannot add path segments, a query or a fragment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelvo::providers::common {

std::string percent_encode_component(std::string_view text);
void append_percent_encoded(std::string& out, std::string_view text);

// A "/"-separated path with every segment percent-encoded, so that it stays
// within its place in the URL; nothing when a segment is empty, "." or "..".
std::optional<std::string> percent_encode_path(std::string_view path);

}  // namespace drelvo::providers::common
