/*
 * Opens a websocket connection, sends text, receives events and closes it, doing the socket work
 * on one strand per connection. Connecting turns the request's timeouts into fixed instants, opens
 * the socket, then leaves the socket, limits and cancellation signal in the connection for later
 * calls. Each later call spawns a coroutine on the strand with its own share of the socket, which
 * registers a wakeup and polls until its result, a limit or a cancellation ends the wait. A fired
 * signal surfaces as an aborted error, a passed limit as a timeout and a socket fault as an API
 * error.
 */
#include "transport/ws_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "core/model/core_error.hpp"
#include "transport/http_client.hpp"
#include "transport/logging.hpp"
#include "transport/wait_support.hpp"
#include "transport/ws_socket.hpp"
#include "transport/ws_tls_context.hpp"

namespace drelvo::transport {
namespace {

using core::CoreError;
using Instant = Clock::time_point;

constexpr auto kCloseLimit = std::chrono::seconds(5);

CoreError api_error(std::string message) {
  core::ApiCallError e;
  e.message = std::move(message);
  return CoreError::api_call(std::move(e));
}

bool fired(const std::optional<core::CancelSignal>& cancel) { return cancel && cancel->is_cancelled(); }

// An absent limit never passes; a limit equal to now already has.
bool passed(const std::optional<Instant>& at, Instant now) { return at && now >= *at; }

// Nothing stands for no limit, so the other one wins: nothing and 20 s give 20 s, 30 s and 20 s
// give 20 s.
std::optional<Instant> earlier(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The pointer is null in a default-made or moved-from connection. That is a caller's mistake, so
// it throws logic_error and not a CoreError.
WsSocket& socket_of(const std::shared_ptr<WsSocket>& socket) {
  if (!socket) throw std::logic_error("websocket connection is not connected");
  return *socket;
}

// Makes `wakeup` a waiter of the socket for one operation.
class Waiting {
 public:
  Waiting(WsSocket& socket, WakeupPtr wakeup) : socket_(socket), wakeup_(std::move(wakeup)) {
    socket_.add_waiter(wakeup_);
  }
  // Runs on a throw too, so no operation leaves its wakeup behind. The socket is held by
  // reference: the coroutine's shared pointer must outlive this object.
  ~Waiting() { socket_.remove_waiter(wakeup_); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  WsSocket& socket_;
  WakeupPtr wakeup_;
};

// An operation whose caller has stopped waiting takes nothing from the socket,
// so that what arrived stays for the next call.
void throw_if_abandoned(const asio::cancellation_state& state) {
  // This is asio's cancellation of the awaiting coroutine, separate from the CancelSignal that
  // callers pass in. Polls call it before they touch the socket.
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<void> connect_on_strand(std::shared_ptr<WsSocket> socket, WsHandshake handshake,
                                        asio::ssl::context* tls, std::optional<WsProxy> proxy,
                                        std::optional<core::CancelSignal> cancel, std::optional<Instant> limit) {
  core::CancelSignal::Registration registration;
  if (cancel) {
    // The signal may fire on another thread, so the stop is posted to the strand. The weak pointer
    // keeps a registered callback from prolonging the socket's life.
    registration = cancel->on_fire([weak = std::weak_ptr<WsSocket>(socket)] {
      if (auto s = weak.lock()) asio::post(s->executor(), [s] { s->stop_opening(); });
    });
  }
  // Destroying the timer ends its wait; a run that comes too late finds the
  // open finished and does nothing.
  asio::steady_timer timer(socket->executor(), limit.value_or(Instant::max()));
  if (limit) {
    timer.async_wait([socket](boost::system::error_code ec) {
      if (!ec) socket->stop_opening();
    });
  }

  std::string fault;
  bool opened = false;
  // When this skips the open, `fault` stays empty and the checks below name the cause.
  if (!fired(cancel) && !passed(limit, Clock::now())) {
    fault = co_await socket->open(handshake, tls, proxy);
    opened = fault.empty();
  }
  // The order decides the outcome: a cancellation wins even over a finished open, a finished open
  // wins over a limit that passed meanwhile, and a failure seen after the limit is reported as a
  // timeout.
  if (fired(cancel)) throw CoreError::aborted();
  if (opened) co_return;
  if (passed(limit, Clock::now())) throw CoreError::timeout("websocket connect timed out");
  throw api_error("websocket connect failed: " + fault);
}

struct ReceiveLimits {
  std::optional<core::CancelSignal> cancel;
  std::optional<Instant> first_event;
  std::optional<Instant> idle;
  std::optional<Instant> total;
};

asio::awaitable<std::optional<WsEvent>> next_event_on_strand(std::shared_ptr<WsSocket> socket,
                                                             ReceiveLimits limits) {
  // The state is shared with the coroutine, so the polls below also see a cancellation that comes
  // after this line.
  const auto state = co_await asio::this_coro::cancellation_state;
  auto wakeup = make_wakeup();
  Waiting waiting(*socket, wakeup);
  DeadlineTimer timer(wakeup);
  const char* limit_passed = nullptr;
  std::optional<WsSocket::Received> got;
  // The limits are looked at before the socket, so a passed limit wins over
  // a message that is already waiting.
  auto end = co_await wait_until_ready(wakeup, limits.cancel, std::nullopt, [&] {
    throw_if_abandoned(state);
    const auto now = Clock::now();
    // When several limits have passed, the first in this order names the error: with idle and
    // total both over, the message is the idle one.
    if (passed(limits.first_event, now)) {
      limit_passed = "timed out waiting for first websocket event";
    } else if (passed(limits.idle, now)) {
      limit_passed = "websocket chunk idle timeout";
    } else if (passed(limits.total, now)) {
      limit_passed = "websocket total timeout";
    }
    // Ends the wait as Ready; the check after the wait turns it into a timeout. The wait itself
    // gets no deadline, because it would look at that only after the poll.
    if (limit_passed) return true;
    socket->start_read();
    got = socket->take_received();
    if (got) return true;
    // With limits at 10 s, 30 s and 60 s the timer is set for 10 s. Arming it again for the same
    // instant on a later look changes nothing.
    if (auto at = earlier(earlier(limits.first_event, limits.idle), limits.total)) timer.arm(*at);
    return false;
  });
  if (end == WaitEnd::Cancelled) throw CoreError::aborted();
  if (limit_passed) throw CoreError::timeout(limit_passed);

  using Kind = WsSocket::Received::Kind;
  switch (got->kind) {
    case Kind::Text:
      // Asks for the next read before handing this message over, so reading need not wait for the
      // caller's next call.
      socket->start_read();
      co_return WsEvent{WsText{std::move(got->data)}};
    case Kind::Binary:
      socket->start_read();
      co_return WsEvent{WsBinary{std::move(got->data)}};
    case Kind::Closed: {
      std::string message = "websocket closed by peer";
      // Here `data` holds the close reason: code 1000 with "bye" adds " (code 1000: bye)".
      if (got->close_code) message += " (code " + std::to_string(*got->close_code) + ": " + got->data + ")";
      throw api_error(std::move(message));
    }
    case Kind::Failed:
      throw api_error("websocket error: " + got->data);
    // The one ending that is no error: the caller gets nothing instead of an event.
    case Kind::Ended:
      break;
  }
  co_return std::nullopt;
}

asio::awaitable<void> send_on_strand(std::shared_ptr<WsSocket> socket, std::string text,
                                     std::optional<core::CancelSignal> cancel, std::optional<Instant> total) {
  const auto state = co_await asio::this_coro::cancellation_state;
  auto wakeup = make_wakeup();
  Waiting waiting(*socket, wakeup);
  DeadlineTimer timer(wakeup);
  bool started = false;
  bool total_passed = false;
  std::optional<std::string> result;
  // A send whose caller stops waiting after its write began lets the write go
  // on in the background: half a frame cannot be taken back.
  auto end = co_await wait_until_ready(wakeup, cancel, std::nullopt, [&] {
    throw_if_abandoned(state);
    // Checked before the write starts, so a send that begins past the total limit puts nothing on
    // the wire.
    if (passed(total, Clock::now())) return total_passed = true;
    // An earlier send may have left its write running, so this one waits its turn. `started` also
    // guards `text`, which can be moved out only once.
    if (!started && !socket->writing()) {
      socket->start_write(std::move(text));
      started = true;
    }
    if (started) result = socket->take_write_result();
    if (result) return true;
    if (total) timer.arm(*total);
    return false;
  });
  if (end == WaitEnd::Cancelled) throw CoreError::aborted();
  if (total_passed) throw CoreError::timeout("websocket send exceeded total timeout");
  // An empty result means the write succeeded; other text is the fault.
  if (!result->empty()) throw api_error("websocket send failed: " + *result);
}

asio::awaitable<void> close_on_strand(std::shared_ptr<WsSocket> socket, Instant give_up) {
  auto wakeup = make_wakeup();
  Waiting waiting(*socket, wakeup);
  socket->start_close();
  try {
    // No cancel signal is passed, so a fired one does not cut the close short. The poll comes
    // before the deadline, so a close that has finished by then counts as finished.
    auto end = co_await wait_until_ready(wakeup, std::nullopt, give_up, [&] { return socket->close_finished(); });
    if (end == WaitEnd::Deadline) {
      log_event(ws_log(), LogLevel::Warn, "drelvo: websocket close handshake timed out; abandoning socket");
    }
  } catch (const boost::system::system_error&) {
    // The caller stopped waiting; closing never fails.
  }
}

}  // namespace

WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&& other) noexcept {
  if (this != &other) {
    // Takes over the old socket so that its destructor shuts it down; overwriting `socket_` alone
    // would skip that.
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
  // A destructor cannot await and may run off the strand, so the shutdown is posted, and the
  // captured pointer keeps the socket alive until it runs.
  if (socket_) asio::post(socket_->executor(), [s = socket_] { s->shut_down(); });
}

asio::awaitable<WsConnection> ws_connect(WsConnectRequest request) {
  co_return co_await ws_connect_with_tls(std::move(request), nullptr);
}

asio::awaitable<WsConnection> ws_connect_with_tls(WsConnectRequest request, asio::ssl::context* tls) {
  WsHandshake handshake = prepare_ws_handshake(request.url, request.headers, request.subprotocols);
  const core::TimeoutConfiguration timeout = request.timeout.value_or(core::TimeoutConfiguration{});
  const auto start = Clock::now();
  const std::optional<Instant> first_event = deadline_after(start, timeout.first_chunk_ms);
  // The whole session counts from here, its connect included, so that a
  // peer that never answers cannot hold it beyond its limit.
  const std::optional<Instant> total = deadline_after(start, timeout.total_ms);

  const HttpClient& client = shared_stream_client();
  // The earliest limit bounds the connect: first event 20 s, total 60 s and connect 10 s give 10
  // s. The request's own connect timeout replaces the client's setting.
  const auto connect_limit =
      earlier(earlier(first_event, total),
              deadline_after(start, request.connect_timeout_ms.value_or(client.settings().connect_timeout_ms)));
  // The proxy a request to this host would take, never gone around.
  std::optional<WsProxy> proxy = ws_proxy_for(client.settings().proxies, handshake);
  // The shared context is fetched only when the target or the proxy uses TLS and the caller gave
  // none. Its failure is reported like any other failed connect.
  if ((handshake.tls || (proxy && proxy->tls)) && !tls) {
    try {
      tls = &ws_tls_context();
    } catch (const std::runtime_error& e) {
      throw api_error(std::string("websocket connect failed: ") + e.what());
    }
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  WsConnection connection;
  // The connection owns the socket before the open starts, so a connect that throws still shuts it
  // down through the destructor.
  connection.socket_ = WsSocket::create(strand);
  co_await asio::co_spawn(strand,
                          connect_on_strand(connection.socket_, std::move(handshake), tls, std::move(proxy),
                                            request.cancel, connect_limit),
                          asio::use_awaitable);
  connection.first_event_deadline_ = first_event;
  connection.idle_timeout_ms_ = timeout.chunk_ms;
  connection.total_deadline_ = total;
  // Moved only now, because the connect above needed its own copy.
  connection.cancel_ = std::move(request.cancel);
  co_return connection;
}

// Not a coroutine itself, so that the text is copied before the caller's
// storage can go away.
asio::awaitable<void> ws_send(WsConnection& connection, std::string_view text) {
  // Throws straight from the call, before there is anything to await.
  auto& socket = socket_of(connection.socket_);
  return asio::co_spawn(
      socket.executor(),
      send_on_strand(connection.socket_, std::string(text), connection.cancel_, connection.total_deadline_),
      asio::use_awaitable);
}

asio::awaitable<std::optional<WsEvent>> ws_next_event(WsConnection& connection) {
  auto& socket = socket_of(connection.socket_);
  ReceiveLimits limits{connection.cancel_, connection.first_event_deadline_, std::nullopt, connection.total_deadline_};
  // Idle time counts from this call, not from the last message, so time the caller spends between
  // calls is not charged.
  limits.idle = deadline_after(Clock::now(), connection.idle_timeout_ms_);
  auto event = co_await asio::co_spawn(socket.executor(), next_event_on_strand(connection.socket_, std::move(limits)),
                                       asio::use_awaitable);
  // Only a text or binary message lifts the first-event limit; later calls keep the idle and total
  // ones. The connection is written after the await, so it must stay in place until then.
  if (event) connection.first_event_deadline_.reset();
  co_return event;
}

asio::awaitable<void> ws_close(WsConnection& connection) {
  // Taken before the hop to the strand, so time spent queueing there counts towards the limit.
  const auto give_up = Clock::now() + kCloseLimit;
  // Closing a connection without a socket does nothing, unlike sending or receiving on one, which
  // throws.
  if (!connection.socket_) co_return;
  co_await asio::co_spawn(connection.socket_->executor(), close_on_strand(connection.socket_, give_up),
                          asio::use_awaitable);
}

}  // namespace drelvo::transport
