#include "transport/cancellation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>

#include "core/model/core_error.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

asio::awaitable<int> value_after(std::chrono::milliseconds d, int v) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return v;
}

}  // namespace

TEST(Cancellation, SleepOrCancel) {
  auto start = std::chrono::steady_clock::now();
  transport::block_on(transport::sleep_or_cancel(30ms, std::nullopt));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  core::CancelSignal signal;
  std::thread firer([&] {
    std::this_thread::sleep_for(50ms);
    signal.fire();
  });
  start = std::chrono::steady_clock::now();
  try {
    transport::block_on(transport::sleep_or_cancel(10s, signal));
    ADD_FAILURE();
  } catch (const core::CoreError& e) {
    EXPECT_EQ(e.kind(), core::CoreErrorKind::Aborted);
  }
  firer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Cancellation, RaceWithCancel) {
  core::CancelSignal quiet;
  EXPECT_EQ(transport::block_on(transport::race_with_cancel<int>(quiet, value_after(5ms, 7))), 7);
  EXPECT_EQ(transport::block_on(transport::race_with_cancel<int>(std::nullopt, value_after(5ms, 8))), 8);

  core::CancelSignal fired;
  fired.fire();
  EXPECT_EQ(transport::block_on(transport::race_with_cancel<int>(fired, value_after(0ms, 1))), std::nullopt);

  core::CancelSignal later;
  std::thread firer([&] {
    std::this_thread::sleep_for(30ms);
    later.fire();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transport::block_on(transport::race_with_cancel<int>(later, value_after(10s, 2), transport::RaceOrder::Random)),
            std::nullopt);
  firer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(transport::block_on(transport::race_with_cancel_void(fired, transport::wait_cancelled(std::nullopt))));
}
