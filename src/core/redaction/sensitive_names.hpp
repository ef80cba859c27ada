// Credentials known by their names: the headers, JSON members and query
// parameters whose names say they hold one, and the JSON values whose strings
// under such names are replaced before anything is recorded or logged.
#pragma once

#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Whether a header, JSON member or query parameter name names a credential.
// The name is cut into words at every character that is no ASCII letter or
// digit and where a lower-case letter is followed by an upper-case one
// ("X-Api-Key", "client_secret", "accessToken"). It names a credential when
// a word is auth, authorization, authentication, token, secret, password,
// passwd, key, apikey, signature, session, cookie, credential(s) or ends in
// token, secret or password ("authtoken"), unless it names something about a
// credential rather than one: its last word is id, count, type, kind, source
// or scheme ("session_id", "X-Amzn-Bedrock-Input-Token-Count", "auth_kind",
// "api_key_source"), or its last word "key" comes after cache, usage or
// tokens and names a member or a cache entry ("prompt_cache_key",
// "max_tokens_key"). Counts such as "max_tokens" and words such as
// "keywords" or "author" are no credentials.
bool is_sensitive_header(std::string_view name);

// A copy of `value` where every string under a sensitive name (also inside
// arrays under it) is `replacement`. Numbers, booleans and null stay (a
// "max_output_tokens" limit is no secret), and an object under a sensitive
// name is walked like any other, so that a tool's schema with a "password"
// property keeps its shape.
Json redact_json_value(const Json& value, std::string_view replacement = kRedacted);
// The same, changing `value` itself.
void redact_json_in_place(Json& value, std::string_view replacement = kRedacted);
// Whether redaction would change anything (a walk, no copy).
bool has_sensitive_key(const Json& value);

// A query parameter name that carries a key or a signature: a sensitive
// name or "sig".
bool is_sensitive_query_name(std::string_view name);

}  // namespace drelvo::core
