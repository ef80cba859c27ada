#include "transport/ws_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "core/model/core_error.hpp"
#include "transport/ws_log.hpp"
#include "transport/ws_socket.hpp"
#include "transport/ws_tls_context.hpp"

namespace drelvo::transport {
namespace {

using core::CoreError;

constexpr auto kCloseLimit = std::chrono::seconds(5);

CoreError api_error(std::string message) {
  core::ApiCallError e;
  e.message = std::move(message);
  return CoreError::api_call(std::move(e));
}

bool fired(const std::optional<core::CancelSignal>& cancel) { return cancel && cancel->is_cancelled(); }

bool passed(const std::optional<WsInstant>& at, WsInstant now) { return at && now >= *at; }

std::optional<WsInstant> earlier(std::optional<WsInstant> a, std::optional<WsInstant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Runs `op` when the signal fires, on the socket's strand.
template <class Op>
core::CancelSignal::Registration on_cancel(const std::optional<core::CancelSignal>& cancel,
                                           const std::shared_ptr<WsSocket>& socket, Op op) {
  if (!cancel) return {};
  return cancel->on_fire([weak = std::weak_ptr<WsSocket>(socket), op] {
    if (auto s = weak.lock()) {
      asio::post(s->executor(), [s, op] { op(*s); });
    }
  });
}

WsSocket& socket_of(const std::shared_ptr<WsSocket>& socket) {
  if (!socket) throw std::logic_error("websocket connection is not connected");
  return *socket;
}

asio::awaitable<void> connect_on_strand(std::shared_ptr<WsSocket> socket, WsHandshake handshake,
                                        asio::ssl::context* tls, std::optional<core::CancelSignal> cancel,
                                        std::optional<WsInstant> limit) {
  const auto stop = [](WsSocket& s) { s.stop_opening(); };
  auto registration = on_cancel(cancel, socket, stop);
  // Destroying the timer ends its wait; a run that comes too late finds the
  // open finished and does nothing.
  asio::steady_timer timer(socket->executor(), limit.value_or(WsInstant::max()));
  if (limit) {
    timer.async_wait([socket](boost::system::error_code ec) {
      if (!ec) socket->stop_opening();
    });
  }

  std::string fault;
  bool opened = false;
  if (!fired(cancel) && !passed(limit, WsClock::now())) {
    fault = co_await socket->open(handshake, tls);
    opened = fault.empty();
  }
  if (fired(cancel)) throw CoreError::aborted();
  if (opened) co_return;
  if (passed(limit, WsClock::now())) throw CoreError::timeout("websocket connect timed out");
  throw api_error("websocket connect failed: " + fault);
}

struct ReceiveLimits {
  std::optional<core::CancelSignal> cancel;
  std::optional<WsInstant> first_event;
  std::optional<WsInstant> idle;
  std::optional<WsInstant> total;
};

asio::awaitable<std::optional<WsEvent>> next_event_on_strand(std::shared_ptr<WsSocket> socket,
                                                             ReceiveLimits limits) {
  auto registration = on_cancel(limits.cancel, socket, [](WsSocket& s) { s.wake(); });
  for (;;) {
    co_await throw_if_abandoned();
    if (fired(limits.cancel)) throw CoreError::aborted();
    const auto now = WsClock::now();
    if (passed(limits.first_event, now)) throw CoreError::timeout("timed out waiting for first websocket event");
    if (passed(limits.idle, now)) throw CoreError::timeout("websocket chunk idle timeout");
    if (passed(limits.total, now)) throw CoreError::timeout("websocket total timeout");

    socket->start_read();
    if (auto got = socket->take_received()) {
      using Kind = WsSocket::Received::Kind;
      switch (got->kind) {
        case Kind::Text:
          socket->start_read();
          co_return WsEvent{WsText{std::move(got->data)}};
        case Kind::Binary:
          socket->start_read();
          co_return WsEvent{WsBinary{std::move(got->data)}};
        case Kind::Closed: {
          std::string message = "websocket closed by peer";
          if (got->close_code) message += " (code " + std::to_string(*got->close_code) + ": " + got->data + ")";
          throw api_error(std::move(message));
        }
        case Kind::Failed:
          throw api_error("websocket error: " + got->data);
        case Kind::Ended:
          co_return std::nullopt;
      }
    }
    co_await socket->wait_for_change(earlier(earlier(limits.first_event, limits.idle), limits.total));
  }
}

asio::awaitable<void> send_on_strand(std::shared_ptr<WsSocket> socket, std::string text,
                                     std::optional<core::CancelSignal> cancel, std::optional<WsInstant> total) {
  auto registration = on_cancel(cancel, socket, [](WsSocket& s) { s.wake(); });
  bool started = false;
  for (;;) {
    // An abandoned send that has started goes on in the background.
    co_await throw_if_abandoned();
    if (fired(cancel)) throw CoreError::aborted();
    if (passed(total, WsClock::now())) throw CoreError::timeout("websocket send exceeded total timeout");
    if (!started && !socket->writing()) {
      socket->start_write(std::move(text));
      started = true;
    }
    if (started) {
      if (auto result = socket->take_write_result()) {
        if (!result->empty()) throw api_error("websocket send failed: " + *result);
        co_return;
      }
    }
    co_await socket->wait_for_change(total);
  }
}

asio::awaitable<void> close_on_strand(std::shared_ptr<WsSocket> socket, WsInstant give_up) {
  co_await asio::this_coro::throw_if_cancelled(false);
  socket->start_close();
  for (;;) {
    if (socket->close_finished()) co_return;
    if (WsClock::now() >= give_up) {
      log_ws_close_abandoned();
      co_return;
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    co_await socket->wait_for_change(give_up);
  }
}

}  // namespace

WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&& other) noexcept {
  if (this != &other) {
    WsConnection dropped(std::move(*this));
    socket_ = std::move(other.socket_);
    first_event_deadline_ = other.first_event_deadline_;
    idle_timeout_ms_ = other.idle_timeout_ms_;
    total_deadline_ = other.total_deadline_;
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

WsConnection::~WsConnection() {
  if (socket_) asio::post(socket_->executor(), [s = socket_] { s->shut_down(); });
}

asio::awaitable<WsConnection> ws_connect(WsConnectRequest request) {
  co_return co_await ws_connect_with_tls(std::move(request), nullptr);
}

asio::awaitable<WsConnection> ws_connect_with_tls(WsConnectRequest request, asio::ssl::context* tls) {
  WsHandshake handshake = prepare_ws_handshake(request.url, request.headers, request.subprotocols);
  const core::TimeoutConfiguration timeout = request.timeout.value_or(core::TimeoutConfiguration{});
  const auto start = WsClock::now();
  std::optional<WsInstant> first_event;
  if (timeout.first_chunk_ms) first_event = deadline_after(start, *timeout.first_chunk_ms);

  if (handshake.tls && !tls) {
    try {
      tls = &ws_tls_context();
    } catch (const std::runtime_error& e) {
      throw api_error(std::string("websocket connect failed: ") + e.what());
    }
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  WsConnection connection;
  connection.socket_ = WsSocket::create(strand);
  co_await asio::co_spawn(strand,
                          connect_on_strand(connection.socket_, std::move(handshake), tls, request.cancel, first_event),
                          asio::use_awaitable);
  connection.first_event_deadline_ = first_event;
  connection.idle_timeout_ms_ = timeout.chunk_ms;
  if (timeout.total_ms) connection.total_deadline_ = deadline_after(WsClock::now(), *timeout.total_ms);
  connection.cancel_ = std::move(request.cancel);
  co_return connection;
}

// Not a coroutine itself, so that the text is copied before the caller's
// storage can go away.
asio::awaitable<void> ws_send(WsConnection& connection, std::string_view text) {
  auto& socket = socket_of(connection.socket_);
  return asio::co_spawn(
      socket.executor(),
      send_on_strand(connection.socket_, std::string(text), connection.cancel_, connection.total_deadline_),
      asio::use_awaitable);
}

asio::awaitable<std::optional<WsEvent>> ws_next_event(WsConnection& connection) {
  auto& socket = socket_of(connection.socket_);
  ReceiveLimits limits{connection.cancel_, connection.first_event_deadline_, std::nullopt, connection.total_deadline_};
  if (connection.idle_timeout_ms_) limits.idle = deadline_after(WsClock::now(), *connection.idle_timeout_ms_);
  auto event = co_await asio::co_spawn(socket.executor(), next_event_on_strand(connection.socket_, std::move(limits)),
                                       asio::use_awaitable);
  if (event) connection.first_event_deadline_.reset();
  co_return event;
}

asio::awaitable<void> ws_close(WsConnection& connection) {
  const auto give_up = WsClock::now() + kCloseLimit;
  if (!connection.socket_) co_return;
  co_await asio::co_spawn(connection.socket_->executor(), close_on_strand(connection.socket_, give_up),
                          asio::use_awaitable);
}

}  // namespace drelvo::transport
