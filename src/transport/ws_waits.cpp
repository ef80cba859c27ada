#include "transport/ws_waits.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace drelvo::transport {

asio::awaitable<void> sleep_until_optional(std::optional<Clock::time_point> at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at.value_or(Clock::time_point::max()));
  // A wait without an instant has to outlast even the timer's largest expiry.
  for (;;) {
    co_await timer.async_wait(asio::use_awaitable);
    if (at) co_return;
  }
}

}  // namespace drelvo::transport
