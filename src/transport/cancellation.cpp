#include "transport/cancellation.hpp"

#include "core/model/core_error.hpp"
#include "transport/wait_support.hpp"

namespace drelvo::transport {

asio::awaitable<void> wait_cancelled(std::optional<core::CancelSignal> signal) {
  auto wakeup = make_wakeup();
  co_await wait_until_ready(wakeup, signal, std::nullopt, [] { return false; });
}

asio::awaitable<void> sleep_or_cancel(std::chrono::milliseconds duration, std::optional<core::CancelSignal> signal) {
  auto wakeup = make_wakeup();
  const auto end = Clock::now() + duration;
  // The end of the sleep is the awaited state here, so the signal still wins
  // a tie.
  DeadlineTimer timer(wakeup);
  auto done = co_await wait_until_ready(wakeup, signal, std::nullopt, [&] {
    if (Clock::now() >= end) return true;
    timer.arm(end);
    return false;
  });
  if (done == WaitEnd::Cancelled) throw core::CoreError::aborted();
}

}  // namespace drelvo::transport
