#include "transport/caller_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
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

}  // namespace
}  // namespace drelvo
