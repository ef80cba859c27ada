// Wall-clock readings in the forms the records use: whole seconds and
// nanoseconds since the Unix epoch (0 before it) and UTC timestamps with
// milliseconds ("2023-11-14T22:13:20.500Z").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace drelvo::core {

std::uint64_t unix_seconds_now();
std::uint64_t unix_nanos_now();
std::string utc_millis_timestamp(std::chrono::system_clock::time_point t);
std::string utc_millis_timestamp_now();

// The proleptic Gregorian date of a day count since 1970-01-01 (era-based).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace drelvo::core
