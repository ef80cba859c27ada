// Waits that end when a call's CancelSignal fires: the plain wait on the
// signal, the cancellable sleep, and the race of any awaitable against the
// signal. The HTTP roads race in "cancellation first" order.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <random>

#include "core/model/cancel_signal.hpp"

namespace drelvo::transport {

// Completes when the signal fires (at once when it has); never without one.
// Like every awaitable, it ends early when its own task is cancelled.
boost::asio::awaitable<void> wait_cancelled(std::optional<core::CancelSignal> signal);

// Sleeps for `duration`; throws CoreError Aborted as soon as the signal
// fires first.
boost::asio::awaitable<void> sleep_or_cancel(std::chrono::milliseconds duration,
                                             std::optional<core::CancelSignal> signal);

enum class RaceOrder { CancelFirst, Random };

namespace race_detail {
inline bool coin() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return rng() & 1;
}
}  // namespace race_detail

// Runs `op` against the signal: nothing when the signal wins, otherwise the
// operation's value (its exception is rethrown). With CancelFirst a signal
// that has fired by the time the race ends wins even over a finished
// operation; with Random a tie is settled by a coin.
template <class T>
boost::asio::awaitable<std::optional<T>> race_with_cancel(std::optional<core::CancelSignal> signal,
                                                          boost::asio::awaitable<T> op,
                                                          RaceOrder order = RaceOrder::CancelFirst) {
  namespace asio = boost::asio;
  if (!signal) co_return co_await std::move(op);
  if (signal->is_cancelled() && (order == RaceOrder::CancelFirst || race_detail::coin())) co_return std::nullopt;
  // Both branches run on one strand, so that stopping the loser is safe.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto [order_done, op_error, value, cancel_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(strand, std::move(op), asio::deferred),
                                                       asio::co_spawn(strand, wait_cancelled(signal), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)cancel_error;
  const bool op_first = order_done[0] == 0;
  if (op_first && op_error) std::rethrow_exception(op_error);
  if (!op_first || (order == RaceOrder::CancelFirst && signal->is_cancelled())) co_return std::nullopt;
  co_return std::optional<T>(std::move(value));
}

// The same for an operation without a value: true when the signal won.
boost::asio::awaitable<bool> race_with_cancel_void(std::optional<core::CancelSignal> signal,
                                                   boost::asio::awaitable<void> op,
                                                   RaceOrder order = RaceOrder::CancelFirst);

}  // namespace drelvo::transport
