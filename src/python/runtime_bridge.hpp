// From a Python call to the process-wide runtime: building the runtime on
// first need, running an operation to completion with the interpreter lock
// given up while it waits, and spawning detached tasks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/model/cancel_signal.hpp"
#include "python/gil.hpp"
#include "transport/runtime.hpp"

namespace drelvo::python {

namespace asio = boost::asio;

// The runtime, built by the first call that needs it. A failed build is an
// internal failure of that call; the next call tries again.
void force_runtime();

// True on the thread that runs Python's signal handlers.
bool on_main_thread();

// A cancellation signal for a call that may be interrupted: one on the main
// thread, where Ctrl-C arrives; none elsewhere, which keeps the transport's
// waits free of signals there.
std::optional<core::CancelSignal> interrupt_signal();

// Waits without the interpreter lock until `wait` reports done; `wait` is
// given how long it may block (no limit when none). On the main thread the
// wait is cut in slices between which pending signals are handled; when a
// handler raises, `on_interrupt` runs and PythonError is thrown with the
// handler's exception set.
void wait_interruptibly(const std::function<bool(std::optional<std::chrono::milliseconds>)>& wait,
                        const std::function<void()>& on_interrupt);

namespace bridge_detail {

// The end of an operation, shared between its task and the waiting caller,
// which may leave first.
struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::exception_ptr error;
};

template <class T>
struct Outcome : Completion {
  std::optional<T> value;
};

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> op, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
    } else {
      out->value.emplace(co_await std::move(op));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
}

template <>
struct Outcome<void> : Completion {};

// Starts `task` and waits for `done` without the interpreter lock. On the
// main thread the wait is cut in slices between which pending signals are
// handled; when a handler raises, `on_interrupt` stops the operation (or,
// when there is none, the task is cancelled) and PythonError is thrown with
// the handler's exception set.
void run_on_runtime(asio::awaitable<void> task, const std::shared_ptr<Completion>& done,
                    const std::function<void()>& on_interrupt);

// Runs `task` on a loop driven by the calling thread without the interpreter
// lock until it ends; Ctrl-C on the main thread is handled as in
// run_on_runtime, except that the task is driven on until it has stopped.
// Needs no runtime: a program that only makes such calls starts no thread.
void run_on_calling_thread(asio::awaitable<void> task, const std::shared_ptr<Completion>& done,
                           const std::function<void()>& on_interrupt);

using Runner = void (*)(asio::awaitable<void>, const std::shared_ptr<Completion>&, const std::function<void()>&);

template <class T>
T run_with(Runner runner, asio::awaitable<T> op, const std::function<void()>& on_interrupt) {
  auto out = std::make_shared<Outcome<T>>();
  runner(deliver(std::move(op), out), out, on_interrupt);
  if (out->error) std::rethrow_exception(out->error);
  if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

}  // namespace bridge_detail

// Runs `op` on the runtime and waits for it on the calling thread without
// the interpreter lock, so other Python threads run meanwhile. `op` must
// hold only C++ values (convert the arguments first); its CoreError is
// rethrown with the lock held again. Ctrl-C on the main thread ends the
// wait with KeyboardInterrupt: `on_interrupt` then stops the operation, for
// instance by firing its cancellation signal; without one the task is
// cancelled.
template <class T>
T run_on_runtime(asio::awaitable<T> op, const std::function<void()>& on_interrupt = {}) {
  return bridge_detail::run_with(&bridge_detail::run_on_runtime, std::move(op), on_interrupt);
}

// Like run_on_runtime, but the calling thread drives the operation's I/O
// itself, with no hand-off to the runtime's workers (which are not started
// for it): for operations that end with the call (requests, and streams
// read whole), never for anything that outlives it.
template <class T>
T run_on_calling_thread(asio::awaitable<T> op, const std::function<void()>& on_interrupt = {}) {
  return bridge_detail::run_with(&bridge_detail::run_on_calling_thread, std::move(op), on_interrupt);
}

// Starts `op` on the runtime and lets it run on its own; nobody awaits it.
// It reports its outcome through what it holds (a channel, for instance).
void spawn_detached(asio::awaitable<void> op);

}  // namespace drelvo::python
