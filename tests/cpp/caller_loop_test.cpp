#include "transport/caller_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <stdexcept>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>
#include <vector>

namespace drelvo {
namespace {

namespace asio = boost::asio;

// Runs `op` on `loop` from the calling thread until it ends.
void drive(transport::CallerLoop& loop, asio::awaitable<void> op) {
  bool done = false;
  asio::co_spawn(loop.executor(), std::move(op), [&](std::exception_ptr) {
    done = true;
    loop.stop();
  });
  ASSERT_TRUE(loop.run(done, std::nullopt));
}

// A loop driven from inside another loop's handler on the same thread keeps
// its own state: what the outer handler posted runs after that handler, on
// the outer loop, not in the middle of the inner loop's run.
TEST(CallerLoop, LoopDrivenFromAnotherLoopsHandler) {
  auto outer = transport::lease_caller_loop();
  auto inner = transport::lease_caller_loop();
  std::vector<std::string_view> order;
  drive(*outer, [&]() -> asio::awaitable<void> {
    asio::post(outer->executor(), [&] { order.push_back("outer's follow-up"); });
    drive(*inner, [&]() -> asio::awaitable<void> {
      co_await asio::post(inner->executor(), asio::use_awaitable);
      order.push_back("inner");
    }());
    order.push_back("outer goes on");
    co_await asio::post(outer->executor(), asio::use_awaitable);
    order.push_back("outer ends");
  }());
  EXPECT_EQ(order, (std::vector<std::string_view>{"inner", "outer goes on", "outer's follow-up", "outer ends"}));
  // Both loops serve a further call.
  for (auto* loop : {&*outer, &*inner}) {
    bool ran = false;
    drive(*loop, [&]() -> asio::awaitable<void> {
      co_await asio::post(loop->executor(), asio::use_awaitable);
      ran = true;
    }());
    EXPECT_TRUE(ran);
  }
}

// A loop whose handler threw may hold work half done: it is dropped, and
// what was queued on it never runs on a later lease.
TEST(CallerLoop, ALoopWhoseHandlerThrewIsNotLeasedAgain) {
  bool stale_ran = false;
  {
    auto loop = transport::lease_caller_loop();
    asio::post(loop->executor(), [] { throw std::runtime_error("handler failed"); });
    bool done = false;
    EXPECT_THROW(loop->run(done, std::nullopt), std::runtime_error);
    EXPECT_TRUE(loop->broken());
    asio::post(loop->executor(), [&] { stale_ran = true; });
  }
  for (int i = 0; i < 3; ++i) {
    auto loop = transport::lease_caller_loop();
    EXPECT_FALSE(loop->broken());
    bool ran = false;
    drive(*loop, [&]() -> asio::awaitable<void> {
      co_await asio::post(loop->executor(), asio::use_awaitable);
      ran = true;
    }());
    EXPECT_TRUE(ran);
  }
  EXPECT_FALSE(stale_ran);
}

// The timer that limits a run is left armed when the run ends sooner; when
// it fires in a later run, that run goes on unless its own limit has passed.
TEST(CallerLoop, ASliceLeftArmedEndsNoLaterRun) {
  using namespace std::chrono_literals;
  auto loop = transport::lease_caller_loop();
  // Ends `ms` after it starts, on the loop.
  auto finish_after = [&](std::chrono::milliseconds ms, bool& done) {
    auto timer = std::make_shared<asio::steady_timer>(loop->executor(), ms);
    timer->async_wait([&, timer](const boost::system::error_code&) {
      done = true;
      loop->stop();
    });
  };
  bool first = false;
  asio::post(loop->executor(), [&] {
    first = true;
    loop->stop();
  });
  EXPECT_TRUE(loop->run(first, transport::Clock::now() + 20ms));
  // The slice is still armed for 20 ms from then.
  bool unlimited = false;
  finish_after(40ms, unlimited);
  EXPECT_TRUE(loop->run(unlimited, std::nullopt));
  bool later = false;
  finish_after(40ms, later);
  EXPECT_TRUE(loop->run(later, transport::Clock::now() + 5s));
  // A run whose own limit passes first still ends at it, and the work goes
  // on in the next run.
  bool slow = false;
  finish_after(60ms, slow);
  EXPECT_FALSE(loop->run(slow, transport::Clock::now() + 20ms));
  EXPECT_TRUE(loop->run(slow, std::nullopt));
}

}  // namespace
}  // namespace drelvo
