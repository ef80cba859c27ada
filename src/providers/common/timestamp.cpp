#include "providers/common/timestamp.hpp"

#include <cstdio>

#include "core/common/clock.hpp"

namespace drelvo::providers::common {

namespace {

constexpr std::int64_t kMaxYear = 262143;

}  // namespace

std::optional<std::string> rfc3339_from_unix_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Far beyond any year accepted below; also keeps the date arithmetic from overflowing.
  if (days > kMaxYear * 366 || days < -kMaxYear * 366) return std::nullopt;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  core::civil_from_days(days, year, month, day);
  if (year > kMaxYear || year < -kMaxYear) return std::nullopt;
  char buffer[48];
  const char* year_format = year < 0 ? "-%04lld" : (year > 9999 ? "+%lld" : "%04lld");
  int n = std::snprintf(buffer, sizeof buffer, year_format, static_cast<long long>(year < 0 ? -year : year));
  n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "-%02u-%02uT%02lld:%02lld:%02lld+00:00",
                     month, day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                     static_cast<long long>(rest % 60));
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> unix_seconds_to_rfc3339(std::optional<std::uint64_t> seconds) {
  if (!seconds || *seconds > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return rfc3339_from_unix_seconds(static_cast<std::int64_t>(*seconds));
}

}  // namespace drelvo::providers::common
