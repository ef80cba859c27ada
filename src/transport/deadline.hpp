// Deadlines on the monotonic clock. Adding milliseconds saturates, so a huge
// limit means "never" instead of overflowing into the past.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace drelvo::transport {

using Clock = std::chrono::steady_clock;

inline Clock::time_point saturating_add(Clock::time_point base, std::uint64_t ms) {
  using Rep = Clock::duration::rep;
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count());
  const Rep room = Clock::time_point::max().time_since_epoch().count() - base.time_since_epoch().count();
  if (ms >= kMaxMs) return Clock::time_point::max();
  const auto add = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
  if (add.count() >= room) return Clock::time_point::max();
  return base + add;
}

inline std::optional<Clock::time_point> deadline_after(Clock::time_point base, std::optional<std::uint64_t> ms) {
  if (!ms) return std::nullopt;
  return saturating_add(base, *ms);
}

// Whole milliseconds from `since` until now.
inline std::uint64_t elapsed_ms(Clock::time_point since) {
  auto d = Clock::now() - since;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace drelvo::transport
