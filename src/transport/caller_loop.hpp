// Event loops driven by the threads that wait on them. A blocking call runs
// its whole operation on the calling thread, on a loop with its own curl
// multi handle (and so its own connection cache), instead of handing it to
// the runtime's workers and sleeping until they are done. Loops are leased
// from a last-in-first-out free list, so a lone caller gets back the loop
// that holds its warm connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/detail/call_stack.hpp>
#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/detail/thread_info_base.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>

#include "transport/deadline.hpp"

namespace drelvo::transport {

namespace asio = boost::asio;

class CurlEngine;

class CallerLoop {
 public:
  // Throws CoreError ApiCall when curl cannot be set up, and
  // boost::system::system_error when the loop cannot get its descriptors.
  CallerLoop();
  ~CallerLoop();
  CallerLoop(const CallerLoop&) = delete;
  CallerLoop& operator=(const CallerLoop&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }
  CurlEngine& engine();

  // Runs handlers on the calling thread until `done` is set (by one of them)
  // or `until` passes; gives `done`. One thread at a time. Between handlers
  // the thread waits in poll() on curl's sockets, on the loop's reactor when
  // something uses it, and on the loop's wake-up descriptor.
  bool run(const bool& done, std::optional<Clock::time_point> until);

  // Thread-safe: ends the driving thread's wait, so that work handed to the
  // loop from another thread runs.
  void interrupt();

 private:
  int wake_fd_ = -1;
  // The descriptor of the context's reactor, once it has one.
  int reactor_fd_ = -1;
  asio::io_context io_{1};
  asio::detail::scheduler& scheduler_;
  // Waits that are not Asio operations (a wake-up, another loop's signal)
  // leave the context without work; it must block instead of returning.
  asio::executor_work_guard<asio::io_context::executor_type> keep_{io_.get_executor()};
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

// Asio recycles coroutine frames, handlers and cancellation slots through
// the memory cache of the loop running on the thread, and io_context::poll()
// starts each time with an empty one that it frees on return. A caller loop
// polls with one cache per thread that outlives its polls; this scope makes
// that cache the thread's current one for a blocking call's whole length,
// so that the frames built before the loop runs are recycled too. Does
// nothing inside another scope or inside a loop's handlers.
class RecyclingScope {
 public:
  RecyclingScope();
  ~RecyclingScope() = default;
  RecyclingScope(const RecyclingScope&) = delete;
  RecyclingScope& operator=(const RecyclingScope&) = delete;

 private:
  std::optional<asio::detail::call_stack<asio::detail::thread_context, asio::detail::thread_info_base>::context>
      context_;
};

// An idle loop, or a new one (which may throw as the constructor does).
LoopLease lease_caller_loop();

// The loop the calling thread is running, if any.
CallerLoop* driving_loop();
// Where the calling thread's timers and follow-up work belong: the loop it
// drives, or else the runtime.
asio::any_io_executor local_executor();

}  // namespace drelvo::transport
