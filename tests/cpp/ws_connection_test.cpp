#include "transport/ws_connection.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <limits>
#include <thread>

#include "core/model/core_error.hpp"
#include "transport/runtime.hpp"
#include "transport/logging.hpp"
#include "support/by_reach.hpp"
#include "support/http_test_server.hpp"
#include "ws_test_server.hpp"

using namespace drelvo;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;
using core::CoreError;
using core::CoreErrorKind;
using test_support::Gate;
using test_support::WsTestPeer;
using test_support::WsTestServer;
using transport::WsBinary;
using transport::WsConnection;
using transport::WsEvent;
using transport::WsText;
using Message = WsTestPeer::Message;

namespace {

transport::WsConnectRequest request_to(const std::string& url, std::optional<core::TimeoutConfiguration> timeout = {},
                                       std::optional<core::CancelSignal> cancel = {}) {
  transport::WsConnectRequest r;
  r.url = url;
  r.timeout = timeout;
  r.cancel = std::move(cancel);
  return r;
}

WsConnection connect(transport::WsConnectRequest r) { return transport::block_on(transport::ws_connect(std::move(r))); }
std::optional<WsEvent> next(WsConnection& c) { return transport::block_on(transport::ws_next_event(c)); }
void send_now(WsConnection& c, std::string_view text) { transport::block_on(transport::ws_send(c, text)); }
void close(WsConnection& c) { transport::block_on(transport::ws_close(c)); }

CoreError ws_error_of(const std::function<void()>& op) {
  try {
    op();
  } catch (const CoreError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return CoreError::other("no error");
}

// An ApiCall error carries its message and nothing else.
void expect_bare_api_error(const CoreError& e) {
  ASSERT_EQ(e.kind(), CoreErrorKind::ApiCall) << e.display();
  EXPECT_FALSE(e.api()->status_code);
  EXPECT_FALSE(e.api()->is_retryable);
  EXPECT_FALSE(e.api()->response_body);
}

// Runs `op` with logging on and gives what it wrote to standard error.
std::string logged_while(const std::function<void()>& op) {
  transport::init_logging_with_level("warn");
  ::testing::internal::CaptureStderr();
  op();
  return ::testing::internal::GetCapturedStderr();
}

void fire_after(core::CancelSignal signal, std::chrono::milliseconds delay) {
  std::thread([signal, delay] {
    std::this_thread::sleep_for(delay);
    signal.fire();
  }).detach();
}

}  // namespace

TEST(WsConnection, HandshakeCarriesTargetHeadersAndSubprotocols) {
  std::string host;
  WsTestServer server([&host](WsTestPeer& peer) {
    EXPECT_EQ(peer.target(), "/live?lang=en");
    EXPECT_EQ(peer.header_values("Host"), std::vector<std::string>{host});
    EXPECT_EQ(peer.header_values("X-Custom"), std::vector<std::string>{"second"});
    EXPECT_EQ(peer.header_values("Sec-WebSocket-Protocol"), std::vector<std::string>{"realtime, v2"});
    peer.accept();
    peer.read();
  });
  host = "127.0.0.1:" + std::to_string(server.port());
  auto r = request_to(server.url());
  r.headers = {{"X-Custom", "first"}, {"Sec-WebSocket-Protocol", "dropped"}, {"x-custom", "second"}};
  r.subprotocols = {"realtime", "v2"};
  auto c = connect(r);
  close(c);
  server.wait_done();
}

// Whether the process's connection to `port` on loopback sends without
// delay; nothing when there is no such connection.
std::optional<bool> no_delay_towards(std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) != port) continue;
    int on = 0;
    len = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0) return std::nullopt;
    return on != 0;
  }
  return std::nullopt;
}

TEST(WsConnection, SendsWithoutDelay) {
  Gate checked;
  WsTestServer server([&](WsTestPeer& peer) {
    peer.accept();
    checked.wait();
  });
  auto c = connect(request_to(server.url()));
  EXPECT_EQ(no_delay_towards(server.port()), true);
  checked.open();
  close(c);
  server.wait_done();
}

TEST(WsConnection, MessagesBothWaysAndNormalClosure) {
  Message from_client, closing;
  WsTestServer server([&](WsTestPeer& peer) {
    peer.accept();
    peer.send_binary(std::string("\x00\x01\xff", 3));
    peer.send_text("hello");
    from_client = peer.read();
    closing = peer.read();
  });
  // Limits far beyond the clock's range saturate instead of wrapping into the
  // past.
  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
  auto c = connect(request_to(server.url(), core::TimeoutConfiguration{kHuge, 60'000, kHuge}));
  EXPECT_EQ(c.total_deadline(), transport::Clock::time_point::max());
  ASSERT_TRUE(c.first_event_deadline());
  EXPECT_EQ(next(c), WsEvent(WsBinary{std::string("\x00\x01\xff", 3)}));
  EXPECT_FALSE(c.first_event_deadline()) << "a binary message counts as the first event";
  EXPECT_EQ(next(c), WsEvent(WsText{"hello"}));
  std::string text = "from client";
  send_now(c, text);
  close(c);
  server.wait_done();
  EXPECT_EQ(from_client.kind, Message::Kind::Text);
  EXPECT_EQ(from_client.data, "from client");
  EXPECT_EQ(closing.kind, Message::Kind::Closed);
  EXPECT_EQ(closing.close_code, 1000);
  EXPECT_EQ(closing.close_reason, "finished");
}

class WsByReach : public test::ByReach {};
INSTANTIATE_BY_REACH(WsByReach);

// A session reached by address and by name, twice in a row.
TEST_P(WsByReach, SessionsOneAfterAnother) {
  for (int round = 0; round < 2; ++round) {
    Message got;
    WsTestServer server([&](WsTestPeer& peer) {
      peer.accept();
      peer.send_text("hello");
      got = peer.read();
      peer.read();
    });
    auto c = connect(request_to(server.url(test::loopback_host(GetParam())), core::TimeoutConfiguration{5'000, 2'000, 2'000}));
    EXPECT_EQ(next(c), WsEvent(WsText{"hello"}));
    send_now(c, "audio");
    close(c);
    server.wait_done();
    EXPECT_EQ(got.data, "audio");
  }
}

TEST(WsConnection, PingsAreAnsweredAndSkipped) {
  int pongs = -1;
  WsTestServer server([&](WsTestPeer& peer) {
    peer.accept();
    peer.ping();
    peer.ping();
    peer.send_text("after pings");
    peer.read();
    pongs = peer.pongs();
    peer.read();
  });
  auto c = connect(request_to(server.url()));
  EXPECT_EQ(next(c), WsEvent(WsText{"after pings"}));
  send_now(c, "done");
  close(c);
  server.wait_done();
  EXPECT_EQ(pongs, 2);
}

TEST(WsConnection, PingsNeitherClearNorRenewDeadlines) {
  struct Case {
    core::TimeoutConfiguration timeout;
    bool text_first;
    const char* message;
  };
  const Case cases[] = {
      {{.first_chunk_ms = 400}, false, "timed out waiting for first websocket event"},
      {{.chunk_ms = 400}, true, "websocket chunk idle timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::atomic<bool> stop{false};
    WsTestServer server([&](WsTestPeer& peer) {
      peer.accept();
      if (c.text_first) peer.send_text("first");
      while (!stop) {
        peer.ping();
        std::this_thread::sleep_for(50ms);
      }
    });
    auto conn = connect(request_to(server.url(), c.timeout));
    if (c.text_first) {
      EXPECT_EQ(next(conn), WsEvent(WsText{"first"}));
    }
    auto e = ws_error_of([&] { next(conn); });
    EXPECT_EQ(e.kind(), CoreErrorKind::Timeout);
    EXPECT_EQ(e.text(), c.message);
    stop = true;
  }
}

TEST(WsConnection, ClosingFrameFromServer) {
  struct Case {
    std::optional<std::uint16_t> code;
    const char* reason;
    const char* message;
  };
  const Case cases[] = {
      {4000, "bye", "websocket closed by peer (code 4000: bye)"},
      {1000, "", "websocket closed by peer (code 1000: )"},
      {std::nullopt, "", "websocket closed by peer"},
  };
  for (const auto& c : cases) {
    WsTestServer server([&](WsTestPeer& peer) {
      peer.accept();
      peer.close(c.code, c.reason);
    });
    auto conn = connect(request_to(server.url()));
    auto e = ws_error_of([&] { next(conn); });
    expect_bare_api_error(e);
    EXPECT_EQ(e.api()->message, c.message);
    EXPECT_EQ(next(conn), std::nullopt) << "the stream has ended after the closing frame";
    server.wait_done();
  }
}

TEST(WsConnection, StreamEndWithoutClosingFrame) {
  WsTestServer server([](WsTestPeer& peer) {
    peer.accept();
    peer.drop();
  });
  auto c = connect(request_to(server.url()));
  EXPECT_EQ(next(c), std::nullopt);
  EXPECT_EQ(next(c), std::nullopt);
  auto e = ws_error_of([&] { send_now(c, "anyone?"); });
  expect_bare_api_error(e);
  EXPECT_TRUE(e.api()->message.starts_with("websocket send failed: ")) << e.api()->message;
  EXPECT_EQ(logged_while([&] { close(c); }), "") << "a close on a broken socket logs nothing";
}

TEST(WsConnection, ConnectFailures) {
  WsTestServer refusing([](WsTestPeer& peer) { peer.refuse(401); });
  auto e = ws_error_of([&] { connect(request_to(refusing.url())); });
  expect_bare_api_error(e);
  EXPECT_EQ(e.api()->message,
            "websocket connect failed: the server answered HTTP 401 Unauthorized instead of switching protocols");

  std::string closed_port;
  {
    WsTestServer gone([](WsTestPeer&) {});
    closed_port = std::to_string(gone.port());
  }
  e = ws_error_of([&] { connect(request_to("ws://127.0.0.1:" + closed_port + "/")); });
  expect_bare_api_error(e);
  EXPECT_TRUE(e.api()->message.starts_with("websocket connect failed: connecting to 127.0.0.1:" + closed_port + ": ")) << e.api()->message;

  e = ws_error_of([&] { connect(request_to("wss://user:key@127.0.0.1/")); });
  EXPECT_EQ(e.kind(), CoreErrorKind::InvalidArgument);
}

TEST(WsConnection, ConnectLimitAndCancellation) {
  struct Case {
    const char* name;
    std::optional<core::TimeoutConfiguration> timeout;
    std::optional<std::uint64_t> connect_ms;
    bool fire_before;
    bool fire_during;
    CoreErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"no time given", core::TimeoutConfiguration{.first_chunk_ms = 0}, {}, false, false, CoreErrorKind::Timeout,
       "websocket connect timed out"},
      {"handshake never answered", core::TimeoutConfiguration{.first_chunk_ms = 300}, {}, false, false,
       CoreErrorKind::Timeout, "websocket connect timed out"},
      // Without any limit of the call's, the HTTP clients' connect limit.
      {"connect limit", std::nullopt, 300, false, false, CoreErrorKind::Timeout, "websocket connect timed out"},
      {"total limit", core::TimeoutConfiguration{.total_ms = 300}, {}, false, false, CoreErrorKind::Timeout,
       "websocket connect timed out"},
      {"cancelled while waiting", std::nullopt, {}, false, true, CoreErrorKind::Aborted, ""},
      {"cancelled before, limit passed", core::TimeoutConfiguration{.first_chunk_ms = 0}, {}, true, false,
       CoreErrorKind::Aborted, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate release;
    // The server takes the connection and the opening request but never answers.
    WsTestServer server([&](WsTestPeer&) { release.wait(); });
    core::CancelSignal cancel;
    if (c.fire_before) cancel.fire();
    if (c.fire_during) fire_after(cancel, 100ms);
    auto r = request_to(server.url(), c.timeout, cancel);
    r.connect_timeout_ms = c.connect_ms;
    auto e = ws_error_of([&] { connect(r); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.text(), c.text);
    release.open();
  }
}

TEST(WsConnection, LimitsAfterConnectInOrder) {
  struct Case {
    const char* name;
    core::TimeoutConfiguration timeout;
    bool fire;
    std::chrono::milliseconds pause;
    CoreErrorKind kind;
    const char* receive_error;
    const char* send_error;
  };
  // The total limit counts from the start of the connect: time enough to
  // connect, passed by the time the test looks.
  const Case cases[] = {
      {"total passed", {.total_ms = 250}, false, 300ms, CoreErrorKind::Timeout, "websocket total timeout",
       "websocket send exceeded total timeout"},
      {"idle of zero", {.chunk_ms = 0}, false, 0ms, CoreErrorKind::Timeout, "websocket chunk idle timeout", nullptr},
      {"idle before total", {.total_ms = 250, .chunk_ms = 0}, false, 300ms, CoreErrorKind::Timeout,
       "websocket chunk idle timeout", "websocket send exceeded total timeout"},
      {"first event before total", {.total_ms = 250, .first_chunk_ms = 1000}, false, 1100ms, CoreErrorKind::Timeout,
       "timed out waiting for first websocket event", "websocket send exceeded total timeout"},
      {"cancellation before limits", {.total_ms = 250, .chunk_ms = 0}, true, 300ms, CoreErrorKind::Aborted, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate release;
    WsTestServer server([&](WsTestPeer& peer) {
      peer.accept();
      peer.send_text("already waiting");
      release.wait();
    });
    core::CancelSignal cancel;
    auto conn = connect(request_to(server.url(), c.timeout, cancel));
    if (c.fire) cancel.fire();
    // Long enough for the waiting message to arrive; it still loses.
    std::this_thread::sleep_for(std::max<std::chrono::milliseconds>(c.pause, 100ms));
    auto e = ws_error_of([&] { next(conn); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.text(), c.receive_error);
    if (c.send_error) {
      e = ws_error_of([&] { send_now(conn, "x"); });
      EXPECT_EQ(e.text(), c.send_error);
    }
    release.open();
  }
}

TEST(WsConnection, CancellationEndsAPendingReceive) {
  Gate release;
  WsTestServer server([&](WsTestPeer& peer) {
    peer.accept();
    release.wait();
  });
  core::CancelSignal cancel;
  auto c = connect(request_to(server.url(), std::nullopt, cancel));
  fire_after(cancel, 100ms);
  EXPECT_EQ(ws_error_of([&] { next(c); }).kind(), CoreErrorKind::Aborted);
  release.open();
}

TEST(WsConnection, AbandonedReceiveLosesNothing) {
  Gate second_half;
  WsTestServer server([&](WsTestPeer& peer) {
    peer.accept();
    peer.send_fragment("hel", false);
    second_half.wait();
    peer.send_fragment("lo", true);
    peer.send_text("again");
    peer.read();
  });
  auto c = connect(request_to(server.url()));
  // The first receive takes the first fragment, then loses a race.
  auto winner = transport::block_on([](WsConnection& conn) -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    auto v = co_await (transport::ws_next_event(conn) || timer.async_wait(asio::use_awaitable));
    co_return v.index();
  }(c));
  EXPECT_EQ(winner, 1u);
  second_half.open();
  EXPECT_EQ(next(c), WsEvent(WsText{"hello"}));
  EXPECT_EQ(next(c), WsEvent(WsText{"again"}));
  close(c);
}

TEST(WsConnection, CloseGivesUpWhenThePeerDoesNotRead) {
  Gate release;
  WsTestServer server([&](WsTestPeer& peer) {
    peer.accept();
    release.wait();
  });
  auto c = connect(request_to(server.url(), core::TimeoutConfiguration{.total_ms = 500}));
  // Far more than the socket buffers hold: the write stalls and goes on in
  // the background after the send gives up.
  const std::string big(64 << 20, 'a');
  auto e = ws_error_of([&] { send_now(c, big); });
  EXPECT_EQ(e.text(), "websocket send exceeded total timeout");

  const auto start = std::chrono::steady_clock::now();
  const std::string log = logged_while([&] { close(c); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_NE(log.find("WARN"), std::string::npos) << log;
  EXPECT_NE(log.find("drelvo_provider_utils::ws"), std::string::npos) << log;
  EXPECT_NE(log.find("drelvo: websocket close handshake timed out; abandoning socket"), std::string::npos) << log;
  release.open();
}

TEST(WsConnection, Tls) {
  struct Case {
    const char* name;
    const char* certificate_for;
    bool trust;  // false: only the embedded roots
    const char* fault;  // nullptr: connects
  };
  const Case cases[] = {
      {"trusted", "localhost", true, nullptr},
      {"self-signed, not in the roots", "localhost", false, "self-signed certificate"},
      {"trusted but for another name", "other.test", true, "hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cert = test_support::make_test_certificate(c.certificate_for);
    std::string sni;
    Message got;
    WsTestServer server(
        [&](WsTestPeer& peer) {
          sni = peer.server_name();
          peer.accept();
          peer.send_text("secure hello");
          got = peer.read();
          peer.read();
        },
        cert);
    asio::ssl::context trusting(asio::ssl::context::tls_client);
    trusting.add_certificate_authority(asio::buffer(cert.cert_pem));
    auto request = request_to(server.url("localhost"));
    auto open = [&] {
      return transport::block_on(transport::ws_connect_with_tls(request, c.trust ? &trusting : nullptr));
    };
    if (c.fault) {
      auto e = ws_error_of([&] { open(); });
      expect_bare_api_error(e);
      EXPECT_TRUE(e.api()->message.starts_with("websocket connect failed: TLS handshake: certificate verify failed")) << e.api()->message;
      EXPECT_NE(e.api()->message.find(c.fault), std::string::npos) << e.api()->message;
      continue;
    }
    auto conn = open();
    EXPECT_EQ(next(conn), WsEvent(WsText{"secure hello"}));
    send_now(conn, "secure reply");
    close(conn);
    server.wait_done();
    EXPECT_EQ(sni, "localhost");
    EXPECT_EQ(got.data, "secure reply");
  }
}
