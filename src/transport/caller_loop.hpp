// Event loops driven by the threads that wait on them. A blocking call runs
// its whole operation on the calling thread, on a loop with its own curl
// multi handle (and so its own connection cache), instead of handing it to
// the runtime's workers and sleeping until they are done. Loops are leased
// from a last-in-first-out free list, so a lone caller gets back the loop
// that holds its warm connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>

#include "transport/deadline.hpp"

namespace drelvo::transport {

namespace asio = boost::asio;

class CurlEngine;

class CallerLoop {
 public:
  // Throws CoreError ApiCall when curl cannot be set up.
  CallerLoop();
  ~CallerLoop();
  CallerLoop(const CallerLoop&) = delete;
  CallerLoop& operator=(const CallerLoop&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }
  CurlEngine& engine();

  // Runs the loop's handlers on the calling thread until one of them calls
  // stop() or `until` passes; gives `done`, which the handler that stops the
  // loop sets (at once when it is set already). One thread at a time. The
  // thread sleeps in Asio's reactor between handlers, which watches curl's
  // sockets and timer too. A handler's exception leaves the run, and the
  // loop is not used again.
  bool run(const bool& done, std::optional<Clock::time_point> until);

  // From a handler of this loop: run() returns once that handler does.
  void stop() { io_.stop(); }

  // Whether a run ended by an exception, which may have left a handler's
  // work half done: such a loop is dropped rather than leased again.
  bool broken() const { return broken_; }

 private:
  void arm_slice(Clock::time_point end);

  asio::io_context io_{1};
  // Waits that are not Asio operations (another thread's wake-up) leave the
  // context without work; it must wait for them instead of returning.
  asio::executor_work_guard<asio::io_context::executor_type> keep_{io_.get_executor()};
  // Ends a run limited in time. It is left armed when a run ends sooner, so
  // that the next runs, which usually ask for about the same time, need not
  // set the reactor's timer again; when it fires in a later run, it ends
  // that run only if that run's own limit has passed.
  asio::steady_timer slice_{io_};
  std::optional<Clock::time_point> slice_end_;
  // The limit of the run under way.
  std::optional<Clock::time_point> run_until_;
  bool broken_ = false;
  std::unique_ptr<CurlEngine> engine_;
};

// A loop held by one caller; dropping it gives the loop back.
class LoopLease {
 public:
  LoopLease() = default;
  explicit LoopLease(CallerLoop* loop) : loop_(loop) {}
  LoopLease(LoopLease&& o) noexcept : loop_(o.loop_) { o.loop_ = nullptr; }
  LoopLease& operator=(LoopLease&& o) noexcept;
  ~LoopLease();

  CallerLoop* operator->() const { return loop_; }
  CallerLoop& operator*() const { return *loop_; }

 private:
  CallerLoop* loop_ = nullptr;
};

// An idle loop, or a new one (which may throw as the constructor does).
LoopLease lease_caller_loop();

// The loop the calling thread is running, if any.
CallerLoop* driving_loop();
// Where the calling thread's timers and follow-up work belong: the loop it
// drives, or else the runtime.
asio::any_io_executor local_executor();

}  // namespace drelvo::transport
