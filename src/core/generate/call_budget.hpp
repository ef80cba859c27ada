// The time limits of a combinator's call (a router's, a mixture's): they
// bound the whole call, not each child call on its own. Every child call
// gets what is left of them; once a limit has passed no further child
// request is made and the call fails with a timeout.
#pragma once

#include <chrono>
#include <optional>

#include "core/model/call_options.hpp"

namespace drelvo::core {

class CallBudget {
 public:
  // `streaming`: the call opens a stream, so its first-chunk limit counts
  // from the start of the call as well.
  CallBudget(const std::optional<TimeoutConfiguration>& limits, bool streaming);

  // `options` for a child call: the total and first-chunk limits cut to
  // what is left of them. Throws Timeout once one has passed.
  CallOptions for_child(const CallOptions& options) const;
  // For a blocking child call that must end before the stream's first chunk
  // (a mixture's references): its total is also cut to what is left of the
  // first-chunk limit.
  CallOptions before_first_chunk(const CallOptions& options) const;
  // Throws Timeout once a limit has passed.
  void check() const;

 private:
  using Clock = std::chrono::steady_clock;
  static std::optional<std::uint64_t> left_ms(const std::optional<Clock::time_point>& deadline, Clock::time_point now);

  std::optional<Clock::time_point> total_deadline_;
  std::optional<Clock::time_point> first_chunk_deadline_;
};

}  // namespace drelvo::core
