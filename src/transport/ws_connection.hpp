// A websocket conversation with a service: open it, send text messages, wait
// for the next message, close it politely. Every wait honours the call's time
// limits and cancellation signal; connecting has the HTTP clients' connect
// limit as well. Connections go through the proxy that a request to the
// URL's host would take ("wss://" as https; see proxy_config.hpp), with a
// CONNECT tunnel; "wss://" is checked against the trusted store (see
// trust_store.hpp).
//
// A wait for the next message may be abandoned (its awaiting operation
// cancelled) without losing a message or part of one: the read carries on and
// its message goes to the next call. To wait for `ws_next_event` and another
// event at once, run it as a task of its own that keeps its outcome in shared
// state and notifies a Wakeup (as the realtime transcription stream does).
// Not a parallel group, nor the `||` operator built on one: on Boost 1.81 a
// group's launch goes on touching the awaiting task after the last completion
// may have resumed it on another thread, and `||` drops the value of an
// operation that completed but lost the race.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/cancel_signal.hpp"
#include "core/model/timeout_configuration.hpp"
#include "transport/deadline.hpp"
#include "transport/ws_handshake.hpp"

namespace boost::asio::ssl {
class context;
}

namespace drelvo::transport {

namespace asio = boost::asio;

class WsSocket;

struct WsConnectRequest {
  std::string url;  // "ws://" or "wss://"
  WsHeaders headers;
  std::vector<std::string> subprotocols;
  std::optional<core::TimeoutConfiguration> timeout;
  std::optional<core::CancelSignal> cancel;
  // The longest connect (TCP, proxy tunnel, TLS and opening handshake); the
  // shared HTTP clients' connect limit when absent.
  std::optional<std::uint64_t> connect_timeout_ms;
};

struct WsText {
  std::string text;
  bool operator==(const WsText&) const = default;
};
struct WsBinary {
  std::string bytes;
  bool operator==(const WsBinary&) const = default;
};
using WsEvent = std::variant<WsText, WsBinary>;

class WsConnection {
 public:
  // Not connected: sending or receiving on it throws std::logic_error.
  WsConnection() = default;
  WsConnection(WsConnection&&) noexcept;
  WsConnection& operator=(WsConnection&&) noexcept;
  // Closes the underlying connection, whether or not a closing frame went out.
  ~WsConnection();

  // Counted from the start of the connect; cleared by the first message.
  std::optional<Clock::time_point> first_event_deadline() const { return first_event_deadline_; }
  // The longest wait of one `ws_next_event`.
  std::optional<std::uint64_t> idle_timeout_ms() const { return idle_timeout_ms_; }
  // Counted from the start of the connect, which it bounds too.
  std::optional<Clock::time_point> total_deadline() const { return total_deadline_; }

 private:
  friend asio::awaitable<WsConnection> ws_connect_with_tls(WsConnectRequest, boost::asio::ssl::context*);
  friend asio::awaitable<void> ws_send(WsConnection&, std::string_view);
  friend asio::awaitable<std::optional<WsEvent>> ws_next_event(WsConnection&);
  friend asio::awaitable<void> ws_close(WsConnection&);

  std::shared_ptr<WsSocket> socket_;
  std::optional<Clock::time_point> first_event_deadline_;
  std::optional<std::uint64_t> idle_timeout_ms_;
  std::optional<Clock::time_point> total_deadline_;
  std::optional<core::CancelSignal> cancel_;
};

// Fails with InvalidArgument (bad URL, header or subprotocol), Aborted,
// Timeout "websocket connect timed out" or ApiCall "websocket connect failed:
// …" (a proxy that cannot carry a websocket among them).
asio::awaitable<WsConnection> ws_connect(WsConnectRequest request);

// As `ws_connect`, trusting `tls` instead of the trusted store for "wss://"
// URLs and https proxies (the trusted store when null); for tests that bring
// their own certificates.
asio::awaitable<WsConnection> ws_connect_with_tls(WsConnectRequest request, boost::asio::ssl::context* tls);

// Sends `text` (copied at once) as one text message.
asio::awaitable<void> ws_send(WsConnection& connection, std::string_view text);

// The next text or binary message; nothing once the stream has ended without
// a closing frame. Pings and pongs are answered and skipped.
asio::awaitable<std::optional<WsEvent>> ws_next_event(WsConnection& connection);

// Sends the closing frame, giving up after 5 seconds; never fails.
asio::awaitable<void> ws_close(WsConnection& connection);

}  // namespace drelvo::transport
