// The waiting loop every wait of the transport is built on: look at the
// cancellation signal, then at the awaited state, then at the deadline, and
// sleep on one Wakeup until any of them may have changed. Internal header;
// include it only from .cpp files.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "core/model/cancel_signal.hpp"
#include "transport/caller_loop.hpp"
#include "transport/deadline.hpp"
#include "transport/runtime.hpp"
#include "transport/wakeup.hpp"

namespace drelvo::transport {

// Notifies a wakeup when the signal fires; registers only once asked to.
class CancelWatch {
 public:
  CancelWatch(const std::optional<core::CancelSignal>& signal, WakeupPtr wakeup)
      : signal_(signal ? &*signal : nullptr), wakeup_(std::move(wakeup)) {}

  bool fired() const { return signal_ && signal_->is_cancelled(); }
  void watch() {
    if (!signal_ || registered_) return;
    registered_ = true;
    registration_ = signal_->on_fire([w = wakeup_] { w->notify(); });
  }

 private:
  const core::CancelSignal* signal_;
  WakeupPtr wakeup_;
  core::CancelSignal::Registration registration_;
  bool registered_ = false;
};

// Notifies a wakeup when a deadline passes; the timer is kept while the
// deadline stays the same.
class DeadlineTimer {
 public:
  explicit DeadlineTimer(WakeupPtr wakeup) : wakeup_(std::move(wakeup)) {}
  ~DeadlineTimer() { disarm(); }

  void arm(Clock::time_point deadline) {
    if (armed_ && *armed_ == deadline) return;
    if (!timer_) timer_ = std::make_unique<asio::steady_timer>(local_executor());
    armed_ = deadline;
    timer_->expires_at(deadline);
    timer_->async_wait([w = wakeup_](const boost::system::error_code& ec) {
      if (!ec) w->notify();
    });
  }
  void disarm() {
    if (armed_ && timer_) timer_->cancel();
    armed_.reset();
  }

 private:
  WakeupPtr wakeup_;
  std::unique_ptr<asio::steady_timer> timer_;
  std::optional<Clock::time_point> armed_;
};

enum class WaitEnd { Ready, Cancelled, Deadline };

// Waits until `poll()` gives true, looking at the signal first and at the
// deadline last on every wake-up. `poll` registers `wakeup` with whatever it
// waits on before it answers false.
template <class Poll>
asio::awaitable<WaitEnd> wait_until_ready(const WakeupPtr& wakeup, const std::optional<core::CancelSignal>& cancel,
                                          std::optional<Clock::time_point> deadline, Poll&& poll) {
  CancelWatch watch(cancel, wakeup);
  DeadlineTimer timer(wakeup);
  for (;;) {
    if (watch.fired()) co_return WaitEnd::Cancelled;
    if (poll()) co_return WaitEnd::Ready;
    if (deadline && Clock::now() >= *deadline) co_return WaitEnd::Deadline;
    watch.watch();
    if (deadline) timer.arm(*deadline);
    co_await wakeup->wait();
  }
}

}  // namespace drelvo::transport
