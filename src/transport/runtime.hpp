// The process-wide asynchronous runtime: one io_context run by worker
// threads, created on first use and never torn down.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <future>
#include <utility>

namespace drelvo::transport {

namespace asio = boost::asio;

asio::io_context& runtime();
asio::any_io_executor runtime_executor();
// True on one of the runtime's worker threads.
bool on_runtime_thread();

// Runs `op` on the runtime and waits on the calling thread for its result,
// rethrowing its exception. Never call it from a runtime thread.
template <class T>
T block_on(asio::awaitable<T> op) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(runtime_executor(), std::move(op), [&done](std::exception_ptr e, T value) {
    if (e) {
      done.set_exception(std::move(e));
    } else {
      done.set_value(std::move(value));
    }
  });
  return result.get();
}

inline void block_on(asio::awaitable<void> op) {
  std::promise<void> done;
  auto result = done.get_future();
  asio::co_spawn(runtime_executor(), std::move(op), [&done](std::exception_ptr e) {
    if (e) {
      done.set_exception(std::move(e));
    } else {
      done.set_value();
    }
  });
  result.get();
}

}  // namespace drelvo::transport
