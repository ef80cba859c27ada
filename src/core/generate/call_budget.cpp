#include "core/generate/call_budget.hpp"

#include <algorithm>

#include "core/model/core_error.hpp"

namespace drelvo::core {

CallBudget::CallBudget(const std::optional<TimeoutConfiguration>& limits, bool streaming) {
  if (!limits) return;
  const auto now = Clock::now();
  total_deadline_ = deadline_after(limits->total_ms, now);
  if (streaming) first_chunk_deadline_ = deadline_after(limits->first_chunk_ms, now);
}

std::optional<std::uint64_t> CallBudget::left_ms(const std::optional<Clock::time_point>& deadline,
                                                 Clock::time_point now) {
  if (!deadline) return std::nullopt;
  if (now >= *deadline) return 0;
  // Rounded up: a child's own deadline never comes before the call's.
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count());
}

void CallBudget::check() const {
  const auto now = Clock::now();
  if (first_chunk_deadline_ && now >= *first_chunk_deadline_) throw CoreError::timeout("first chunk timeout");
  if (total_deadline_ && now >= *total_deadline_) throw CoreError::timeout("total timeout");
}

CallOptions CallBudget::for_child(const CallOptions& options) const {
  check();
  CallOptions out = options;
  if (!total_deadline_ && !first_chunk_deadline_) return out;
  const auto now = Clock::now();
  TimeoutConfiguration& limits = out.timeout.emplace(*options.timeout);
  if (total_deadline_) limits.total_ms = left_ms(total_deadline_, now);
  if (first_chunk_deadline_) limits.first_chunk_ms = left_ms(first_chunk_deadline_, now);
  return out;
}

CallOptions CallBudget::before_first_chunk(const CallOptions& options) const {
  CallOptions out = for_child(options);
  if (first_chunk_deadline_) {
    const std::uint64_t first = *out.timeout->first_chunk_ms;
    out.timeout->total_ms = out.timeout->total_ms ? std::min(*out.timeout->total_ms, first) : first;
  }
  return out;
}

}  // namespace drelvo::core
