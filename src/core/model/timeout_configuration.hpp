// The time limits of one call, in milliseconds; an absent limit sets none of
// its own. Also the one place that turns a limit into a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonReader;
class JsonWriter;
class JsonValueWriter;

struct TimeoutConfiguration {
  std::optional<std::uint64_t> total_ms;
  std::optional<std::uint64_t> first_chunk_ms;
  std::optional<std::uint64_t> chunk_ms;

  bool operator==(const TimeoutConfiguration&) const = default;
};

// Object or array form of three unsigned millisecond counts.
void read_json(JsonReader& r, TimeoutConfiguration& out);
void from_json_value(const Json& v, TimeoutConfiguration& out);
// All three members, null when absent.
void write_json(JsonWriter& w, const TimeoutConfiguration& t);
void write_json(JsonValueWriter& w, const TimeoutConfiguration& t);
Json timeout_configuration_to_value(const TimeoutConfiguration& t);

// The moment `ms` milliseconds after `now`, or none for no limit: an absent
// count, or one so large that the deadline would lie beyond what the clock
// can hold (counts near 2^64 never wrap into a deadline in the past).
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::optional<std::uint64_t> ms,
                                                                    std::chrono::steady_clock::time_point now);

}  // namespace drelvo::core
