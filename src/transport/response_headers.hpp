// The views of response headers that the roads hand out and record: the
// text map given to providers (lower-case names, last value wins, never
// redacted) and the redacted pair lists kept in records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/string_map.hpp"
#include "core/recording/records.hpp"

namespace drelvo::transport {

// Response headers as received: lower-case names, raw value bytes, in order.
using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;
// Name to value text, for providers.
using HeaderMap = core::StringMap<std::string>;

// The value when every byte is visible ASCII or a tab, else "".
std::string_view header_value_text(std::string_view raw);

// (name, "[REDACTED]") for a sensitive name, else the pair unchanged.
std::pair<std::string, std::string> redact_header_pair(std::string_view name, std::string_view value);

// The names a service's request id comes under, in order of preference.
inline constexpr std::string_view kRequestIdHeaders[] = {"x-request-id", "request-id", "x-amzn-requestid"};
// The request id of a response: the first of those names it has.
std::optional<std::string> request_id_of(const HeaderMap& headers);

// One entry per name holding its last value's text; nothing redacted.
HeaderMap response_header_map(const ResponseHeaders& headers);
// One redacted pair per value, names in order of first appearance with the
// values of a repeated name together.
core::HeaderList response_header_pairs(const ResponseHeaders& headers);
// One redacted pair per map entry.
core::HeaderList collect_redacted_headers(const HeaderMap& map);
// The request headers as recorded: every pair, redacted, in order.
core::HeaderList redact_header_list(const core::HeaderList& headers);

}  // namespace drelvo::transport
