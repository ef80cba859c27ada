#include "core/common/clock.hpp"

#include <cstdio>

namespace drelvo::core {
namespace {

std::uint64_t nanos_since_epoch(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

std::uint64_t unix_seconds_now() { return nanos_since_epoch(std::chrono::system_clock::now()) / 1000000000ULL; }
std::uint64_t unix_nanos_now() { return nanos_since_epoch(std::chrono::system_clock::now()); }

std::string utc_millis_timestamp(std::chrono::system_clock::time_point t) {
  const std::uint64_t ns = nanos_since_epoch(t);
  const std::uint64_t secs = ns / 1000000000ULL;
  const unsigned millis = static_cast<unsigned>((ns % 1000000000ULL) / 1000000ULL);
  const auto days = static_cast<std::int64_t>(secs / 86400);
  const unsigned sod = static_cast<unsigned>(secs % 86400);
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(y), m, d, sod / 3600,
                (sod / 60) % 60, sod % 60, millis);
  return buf;
}

std::string utc_millis_timestamp_now() { return utc_millis_timestamp(std::chrono::system_clock::now()); }

}  // namespace drelvo::core
