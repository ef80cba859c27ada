// Which header and member names carry credentials, and a JSON value with the
// values under such names blanked out, for everything that is recorded.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

// ASCII-lower-cased, the name is "key", "cookie", "set-cookie" or
// "x-amz-security-token", or contains "authorization", "api-key", "api_key"
// or "apikey".
bool is_sensitive_header(std::string_view name);

// A copy of `value` where every member whose name is sensitive holds
// "[REDACTED]"; other members and array elements are redacted recursively.
Json redact_json_value(const Json& value);
// The same, changing `value` itself.
void redact_json_in_place(Json& value);
// Whether redaction would change anything (a walk, no copy).
bool has_sensitive_key(const Json& value);

// A query parameter name that carries a key or a signature: a sensitive
// header name, "sig", or a name containing "signature".
bool is_sensitive_query_name(std::string_view name);

// The URL with the password of its user information and the value of every
// query parameter whose name is sensitive (Google's "key=", an Azure SAS
// "sig=") replaced by "[REDACTED]".
std::string redact_url(std::string_view url);

inline constexpr std::string_view kRedacted = "[REDACTED]";

}  // namespace drelvo::core
