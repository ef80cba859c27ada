// RFC 3339 text of a service's "created" stamp (seconds since 1970, UTC),
// and of the current time for the media results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace drelvo::providers::common {

// "2023-11-14T22:13:20+00:00"; nothing for instants outside years -262143
// to 262143.
std::optional<std::string> rfc3339_from_unix_seconds(std::int64_t seconds);

// The same for a service's unsigned "created"; nothing when it is absent or
// out of range.
std::optional<std::string> unix_seconds_to_rfc3339(std::optional<std::uint64_t> seconds);

// The current UTC time, "2026-12-16T11:54:24.123+00:00": 3, 6 or 9 fraction
// digits as the value needs, none when they are zero.
std::string rfc3339_now();

}  // namespace drelvo::providers::common
