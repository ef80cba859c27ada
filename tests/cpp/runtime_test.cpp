/*
 * Tests two building blocks of the transport: `block_on`, which runs a coroutine on the runtime's
 * thread and hands its value or exception to the caller, and the cancel signal, whose copies share
 * one state.
 */
#include "transport/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "core/model/cancel_signal.hpp"

using namespace drelvo;
namespace asio = boost::asio;

TEST(Runtime, BlockOnGivesValuesAndErrors) {
  auto add = [](int a, int b) -> asio::awaitable<int> {
    // The timer makes the coroutine really suspend, so the thread check below is made after a
    // resumption.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
    EXPECT_TRUE(transport::on_runtime_thread());
    co_return a + b;
  };
  EXPECT_EQ(transport::block_on(add(2, 3)), 5);
  EXPECT_FALSE(transport::on_runtime_thread());
  auto fail = []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine, so the exception comes out of `block_on`
    // and not from calling `fail`.
    co_return;
  };
  EXPECT_THROW(transport::block_on(fail()), std::runtime_error);
}

TEST(CancelSignal, FiresOnceForEveryCopy) {
  core::CancelSignal signal;
  core::CancelSignal copy = signal;
  std::atomic<int> calls{0};
  auto reg = copy.on_fire([&] { ++calls; });
  {
    // The registration ends with this scope, before the signal fires, so 100 is not added.
    auto dropped = signal.on_fire([&] { calls += 100; });
  }
  EXPECT_FALSE(signal.is_cancelled());
  signal.fire();
  signal.fire();
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_EQ(calls.load(), 1);
  // On a signal that has already fired the callback runs at once: 1 + 10 = 11.
  auto late = copy.on_fire([&] { calls += 10; });
  EXPECT_EQ(calls.load(), 11);
}
