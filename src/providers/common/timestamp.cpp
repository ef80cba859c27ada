#include "providers/common/timestamp.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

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
  // Written by hand into a buffer and copied once: this runs once per
  // answer, and printf's parsing cost more than the rest of the conversion.
  char buf[40];
  char* d = buf;
  const auto digits = [&d](std::uint64_t v, int width) {
    char rev[20];
    int n = 0;
    do {
      rev[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (; n < width; ++n) rev[n] = '0';
    while (n > 0) *d++ = rev[--n];
  };
  if (year < 0) *d++ = '-';
  else if (year > 9999) *d++ = '+';
  digits(static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
  *d++ = '-';
  digits(month, 2);
  *d++ = '-';
  digits(day, 2);
  *d++ = 'T';
  digits(static_cast<std::uint64_t>(rest / 3600), 2);
  *d++ = ':';
  digits(static_cast<std::uint64_t>(rest / 60 % 60), 2);
  *d++ = ':';
  digits(static_cast<std::uint64_t>(rest % 60), 2);
  for (const char c : std::string_view("+00:00")) *d++ = c;
  return std::string(buf, static_cast<std::size_t>(d - buf));
}

std::optional<std::string> unix_seconds_to_rfc3339(std::optional<std::uint64_t> seconds) {
  if (!seconds || *seconds > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return rfc3339_from_unix_seconds(static_cast<std::int64_t>(*seconds));
}

std::string rfc3339_now() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t fraction = ns % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  std::string text = rfc3339_from_unix_seconds(seconds).value_or("1970-01-01T00:00:00+00:00");
  if (fraction == 0) return text;
  int digits = 9;
  if (fraction % 1'000'000 == 0) {
    fraction /= 1'000'000;
    digits = 3;
  } else if (fraction % 1'000 == 0) {
    fraction /= 1'000;
    digits = 6;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, ".%0*lld", digits, static_cast<long long>(fraction));
  text.insert(text.size() - 6, buffer);  // before "+00:00"
  return text;
}

}  // namespace drelvo::providers::common
