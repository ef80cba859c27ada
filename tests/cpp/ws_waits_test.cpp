/*
 * Races the transport's waits against a timer on a blocking runtime, so a wait that never
 * completes shows up as the timer winning and not as a hung test.
 */
#include "transport/ws_waits.hpp"

#include "transport/cancellation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "transport/runtime.hpp"

using namespace drelvo;
using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;
using Instant = transport::Clock::time_point;
using namespace std::chrono_literals;

namespace {

// Which of `wait` and a timer completes first: 0 for the wait.
std::size_t race_timer(asio::awaitable<void> wait, std::chrono::milliseconds timer_ms = 100ms) {
  // The lambda captures nothing and takes the wait and the duration as parameters, so both live in
  // the coroutine frame while it is suspended.
  return transport::block_on([](asio::awaitable<void> w, std::chrono::milliseconds ms) -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, ms);
    // `||` resumes with whichever side finishes first and cancels the other; the index is 0 for
    // the wait and 1 for the timer.
    auto winner = co_await (std::move(w) || timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  }(std::move(wait), timer_ms));
}

}  // namespace

TEST(WsWaits, SleepUntilOptional) {
  EXPECT_EQ(race_timer(transport::sleep_until_optional(transport::Clock::now() - 1s)), 0u);
  EXPECT_EQ(race_timer(transport::sleep_until_optional(transport::Clock::now() + 10ms)), 0u);
  EXPECT_EQ(race_timer(transport::sleep_until_optional(std::nullopt)), 1u);
  EXPECT_EQ(race_timer(transport::sleep_until_optional(Instant::max())), 1u);
}

TEST(WsWaits, WaitCancelled) {
  core::CancelSignal already;
  already.fire();
  EXPECT_EQ(race_timer(transport::wait_cancelled(already)), 0u);
  EXPECT_EQ(race_timer(transport::wait_cancelled(core::CancelSignal())), 1u);
  EXPECT_EQ(race_timer(transport::wait_cancelled(std::nullopt)), 1u);

  // Fired from another thread while the wait is pending.
  core::CancelSignal later;
  // The thread fires its own copy of `later`, so the wait ends only if copies share one state. The
  // firing comes after about 20 ms, well inside the 10 s timer.
  std::thread firer([later] {
    std::this_thread::sleep_for(20ms);
    later.fire();
  });
  EXPECT_EQ(race_timer(transport::wait_cancelled(later), 10s), 0u);
  firer.join();
}
