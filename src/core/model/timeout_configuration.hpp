// The time limits of one call, in milliseconds; an absent limit sets none of
// its own.
#pragma once

#include <cstdint>
#include <optional>

namespace drelvo::core {

struct TimeoutConfiguration {
  std::optional<std::uint64_t> total_ms;
  std::optional<std::uint64_t> first_chunk_ms;
  std::optional<std::uint64_t> chunk_ms;

  bool operator==(const TimeoutConfiguration&) const = default;
};

}  // namespace drelvo::core
