#include "transport/ws_waits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace drelvo::transport {
namespace {

// Runs on a strand of its own, so that the wake-up posted by `fire` cannot
// slip in between the check of the signal and the start of the wait.
asio::awaitable<void> wait_fired(core::CancelSignal cancel) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, WsInstant::max());
  auto registration = cancel.on_fire([timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
  while (!cancel.is_cancelled()) {
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await throw_if_abandoned();
  }
}

}  // namespace

asio::awaitable<void> throw_if_abandoned() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

WsInstant deadline_after(WsInstant from, std::uint64_t ms) {
  using std::chrono::milliseconds;
  const auto room = std::chrono::duration_cast<milliseconds>(WsInstant::max() - from).count();
  if (room <= 0 || ms >= static_cast<std::uint64_t>(room)) return WsInstant::max();
  return from + milliseconds(static_cast<milliseconds::rep>(ms));
}

asio::awaitable<void> wait_cancelled(std::optional<core::CancelSignal> cancel) {
  if (!cancel) {
    co_await sleep_until_optional(std::nullopt);
    co_return;
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, wait_fired(std::move(*cancel)), asio::use_awaitable);
}

asio::awaitable<void> sleep_until_optional(std::optional<WsInstant> at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at.value_or(WsInstant::max()));
  // A wait without an instant has to outlast even the timer's largest expiry.
  for (;;) {
    co_await timer.async_wait(asio::use_awaitable);
    if (at) co_return;
  }
}

}  // namespace drelvo::transport
