#include "providers/common/timestamp.hpp"

#include <cstdio>

namespace drelvo::providers::common {

namespace {

constexpr std::int64_t kMaxYear = 262143;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2), m, d};
}

}  // namespace

std::optional<std::string> rfc3339_from_unix_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Far beyond any calendar year the formatter accepts; also keeps the
  // arithmetic below from overflowing.
  if (days > kMaxYear * 366 || days < -kMaxYear * 366) return std::nullopt;
  const CivilDate date = civil_from_days(days);
  if (date.year > kMaxYear || date.year < -kMaxYear) return std::nullopt;
  char buffer[48];
  const char* year_format = date.year < 0 ? "-%04lld" : (date.year > 9999 ? "+%lld" : "%04lld");
  int n = std::snprintf(buffer, sizeof buffer, year_format,
                        static_cast<long long>(date.year < 0 ? -date.year : date.year));
  n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "-%02u-%02uT%02lld:%02lld:%02lld+00:00",
                     date.month, date.day, static_cast<long long>(rest / 3600),
                     static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace drelvo::providers::common
