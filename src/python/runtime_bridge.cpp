#include "python/runtime_bridge.hpp"

#include <pthread.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "python/py_ref.hpp"
#include "transport/caller_loop.hpp"

namespace drelvo::python {
namespace {

// How long the main thread waits before it looks for signals again: the
// delay of Ctrl-C, and nothing else (a call that ends sooner wakes it).
constexpr std::chrono::milliseconds kSignalSlice{20};

// The ident of the thread that runs Python's signal handlers; 0 until first
// asked, and again in the child of a fork, whose forking thread becomes the
// main thread.
std::atomic<unsigned long> g_main_thread{0};

// At load, before any thread can fork.
[[maybe_unused]] const bool g_forgets_in_child = [] {
  pthread_atfork(nullptr, nullptr, [] { g_main_thread.store(0, std::memory_order_relaxed); });
  return true;
}();

unsigned long main_thread_ident() {
  unsigned long ident = g_main_thread.load(std::memory_order_relaxed);
  if (ident != 0) return ident;
  PyRef threading = PyRef::checked(PyImport_ImportModule("threading"));
  PyRef main = PyRef::checked(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  PyRef value = PyRef::checked(PyObject_GetAttrString(main.get(), "ident"));
  ident = PyLong_AsUnsignedLong(value.get());
  if (PyErr_Occurred() != nullptr) throw PythonError{};
  g_main_thread.store(ident, std::memory_order_relaxed);
  return ident;
}

bool wait_for(bridge_detail::Completion& c, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(c.mutex);
  if (!limit) {
    c.changed.wait(lock, [&] { return c.done; });
    return true;
  }
  return c.changed.wait_for(lock, *limit, [&] { return c.done; });
}

}  // namespace

void wait_interruptibly(const std::function<bool(std::optional<std::chrono::milliseconds>)>& wait,
                        const std::function<void()>& on_interrupt) {
  if (!on_main_thread()) {
    GilRelease unlocked;
    while (!wait(std::nullopt)) {
    }
    return;
  }
  for (;;) {
    {
      GilRelease unlocked;
      if (wait(kSignalSlice)) return;
    }
    if (PyErr_CheckSignals() < 0) {
      if (on_interrupt) on_interrupt();
      throw PythonError{};
    }
  }
}

void force_runtime() {
  try {
    transport::runtime();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("building the asynchronous runtime failed: ") + e.what());
  }
}

bool on_main_thread() { return PyThread_get_thread_ident() == main_thread_ident(); }

std::optional<core::CancelSignal> interrupt_signal() {
  if (!on_main_thread()) return std::nullopt;
  return core::CancelSignal();
}

namespace bridge_detail {

void run_on_runtime(asio::awaitable<void> task, const std::shared_ptr<Completion>& done,
                    const std::function<void()>& on_interrupt) {
  force_runtime();
  auto on_end = [done](std::exception_ptr e) {
    std::lock_guard lock(done->mutex);
    if (e && !done->error) done->error = std::move(e);
    done->done = true;
    done->changed.notify_all();
  };
  const std::function<void()>* stop = &on_interrupt;
  std::function<void()> cancel_task;
  // Only the main thread is interrupted.
  if (on_interrupt || !on_main_thread()) {
    asio::co_spawn(transport::runtime_executor(), std::move(task), std::move(on_end));
  } else {
    // An operation without a signal of its own is cancelled the Asio way:
    // whatever it waits on ends, and with it its requests. The task runs on
    // a strand so that the cancellation never races its steps; the signal
    // lives as long as the task.
    auto strand = asio::make_strand(transport::runtime_executor());
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [signal, on_end](std::exception_ptr e) {
                     on_end(std::move(e));
                   }));
    cancel_task = [strand, signal] {
      asio::dispatch(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
    };
    stop = &cancel_task;
  }
  // The task goes on until the stop reaches it, and then finds nobody
  // waiting: `done` is shared with it.
  wait_interruptibly([&](auto limit) { return wait_for(*done, limit); }, *stop);
}

void run_on_calling_thread(asio::awaitable<void> task, const std::shared_ptr<Completion>& done,
                           const std::function<void()>& on_interrupt) {
  transport::LoopLease loop;
  try {
    loop = transport::lease_caller_loop();
  } catch (const std::exception&) {
    // No loop to be had (out of descriptors, say): the runtime does the work.
    run_on_runtime(std::move(task), done, on_interrupt);
    return;
  }
  // Only the loop's thread touches `done` and the signal: no lock needed.
  auto on_end = [done, driver = &*loop](std::exception_ptr e) {
    if (e && !done->error) done->error = std::move(e);
    done->done = true;
    driver->stop();
  };
  // Only the main thread is interrupted, and an operation with a stop of its
  // own needs no signal.
  std::shared_ptr<asio::cancellation_signal> signal;
  if (!on_interrupt && on_main_thread()) {
    signal = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(loop->executor(), std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [on_end, signal](std::exception_ptr e) {
                     on_end(std::move(e));
                   }));
  } else {
    asio::co_spawn(loop->executor(), std::move(task), std::move(on_end));
  }
  auto run = [&](std::optional<std::chrono::milliseconds> limit) {
    return loop->run(done->done, limit ? std::optional(transport::Clock::now() + *limit) : std::nullopt);
  };
  // The operation must stop before the loop is given back; an operation
  // without a signal of its own is cancelled the Asio way. The handler's
  // exception stays set on this thread meanwhile.
  wait_interruptibly(run, [&] {
    if (on_interrupt) {
      on_interrupt();
    } else if (signal) {
      signal->emit(asio::cancellation_type::terminal);
    }
    GilRelease unlocked;
    run(std::nullopt);
  });
}

}  // namespace bridge_detail

void spawn_detached(asio::awaitable<void> op) {
  force_runtime();
  // A detached task has nobody to report to; what it owes it sends itself.
  asio::co_spawn(transport::runtime_executor(), std::move(op), [](std::exception_ptr) {});
}

}  // namespace drelvo::python
