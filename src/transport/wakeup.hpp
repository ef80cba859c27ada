// Wakeup: the one way a waiting task is woken in the transport. Any thread
// (the curl strand, a timer, a cancellation signal) may notify it; the task
// that owns it waits, then looks again at everything it is waiting for, in
// its own order of priority. A notification that arrives before the wait is
// kept, so none is lost; spurious wake-ups are harmless by design.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace drelvo::transport {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Thread-safe and never blocks.
  void notify();
  // Completes after a notification (at once when one is pending). Throws
  // operation_aborted when the awaiting task is cancelled.
  boost::asio::awaitable<void> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using WakeupPtr = std::shared_ptr<Wakeup>;
inline WakeupPtr make_wakeup() { return std::make_shared<Wakeup>(); }

}  // namespace drelvo::transport
