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

// The looks of one wait, for a task that sleeps on `wakeup` between them:
// the signal first, then the awaited state, then the deadline. `poll`
// registers `wakeup` with whatever it waits on before it answers false.
class WaitLooks {
 public:
  WaitLooks(const WakeupPtr& wakeup, const std::optional<core::CancelSignal>& cancel,
            std::optional<Clock::time_point> deadline)
      : watch_(cancel, wakeup), timer_(wakeup), deadline_(deadline) {}

  // How the wait ends, or nothing when the task must sleep on `wakeup`
  // (which the signal and the deadline then notify).
  template <class Poll>
  std::optional<WaitEnd> look(Poll&& poll) {
    if (watch_.fired()) return WaitEnd::Cancelled;
    if (poll()) return WaitEnd::Ready;
    if (deadline_ && Clock::now() >= *deadline_) return WaitEnd::Deadline;
    watch_.watch();
    if (deadline_) timer_.arm(*deadline_);
    return std::nullopt;
  }

 private:
  CancelWatch watch_;
  DeadlineTimer timer_;
  std::optional<Clock::time_point> deadline_;
};

// Waits until `poll()` gives true; see WaitLooks.
template <class Poll>
asio::awaitable<WaitEnd> wait_until_ready(const WakeupPtr& wakeup, const std::optional<core::CancelSignal>& cancel,
                                          std::optional<Clock::time_point> deadline, Poll&& poll) {
  WaitLooks looks(wakeup, cancel, deadline);
  for (;;) {
    if (auto end = looks.look(poll)) co_return *end;
    co_await wakeup->wait();
  }
}

}  // namespace drelvo::transport
