// Wakeup: the one way a waiting task is woken in the transport. Any thread
// (the curl strand, a timer, a cancellation signal) may notify it; the task
// that owns it waits, then looks again at everything it is waiting for, in
// its own order of priority. A notification that arrives before the wait is
// kept, so none is lost; spurious wake-ups are harmless by design.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>

namespace drelvo::transport {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
  struct Made {};

 public:
  // Made by make_wakeup only: a wait's cancellation finds it through a
  // weak reference.
  explicit Wakeup(Made);
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Thread-safe and never blocks.
  void notify();
  // Completes after a notification (at once when one is pending). Throws
  // operation_aborted when the awaiting task is cancelled.
  boost::asio::awaitable<void> wait();

  struct Waiter;

 private:
  friend std::shared_ptr<Wakeup> make_wakeup();
  std::unique_ptr<Waiter> take();

  std::mutex mutex_;
  bool pending_ = false;
  std::unique_ptr<Waiter> waiter_;
};

using WakeupPtr = std::shared_ptr<Wakeup>;
WakeupPtr make_wakeup();

}  // namespace drelvo::transport
