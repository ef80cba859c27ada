#include "transport/ws_handshake.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"

using namespace drelvo;
using transport::prepare_ws_handshake;
using transport::WsHeaders;

namespace {

std::string failure(std::string_view url, const WsHeaders& headers = {}, const std::vector<std::string>& protocols = {}) {
  try {
    prepare_ws_handshake(url, headers, protocols);
  } catch (const core::CoreError& e) {
    EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument);
    return e.text();
  }
  return "accepted";
}

}  // namespace

TEST(WsHandshake, WhereToConnect) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
  };
  const Case cases[] = {
      {"ws://example.com", false, "example.com", "80", "example.com", "/"},
      {"wss://Example.com/v1/realtime?model=x&key=k", true, "Example.com", "443", "Example.com",
       "/v1/realtime?model=x&key=k"},
      {"WSS://example.com:8443/a/../b", true, "example.com", "8443", "example.com:8443", "/b"},
      {"ws://[::1]:9000/p?", false, "::1", "9000", "[::1]:9000", "/p"},
      {"ws://127.0.0.1:81/caf\xc3\xa9?q=\xc3\xa9", false, "127.0.0.1", "81", "127.0.0.1:81", "/caf%C3%A9?q=%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto hs = prepare_ws_handshake(c.url, {}, {});
    EXPECT_EQ(hs.tls, c.tls);
    EXPECT_EQ(hs.host, c.host);
    EXPECT_EQ(hs.port, c.port);
    EXPECT_EQ(hs.host_header, c.host_header);
    EXPECT_EQ(hs.target, c.target);
    EXPECT_TRUE(hs.headers.empty());
  }
}

TEST(WsHandshake, RefusedUrls) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"ws://", "invalid WebSocket URL: \"ws://\" names no host"},
      {"https://example.com/", "invalid WebSocket URL: \"https://example.com/\" is not a ws or wss URL"},
      {"example.com/socket", "invalid WebSocket URL: \"example.com/socket\" is not a ws or wss URL"},
      {"ws://example.com/#top", "invalid WebSocket URL: \"ws://example.com/\" has a fragment ('#' and what follows): it "
                                "is never sent, and the paths added to a base URL would fall into it; write a '#' in "
                                "a path as %23"},
      {"wss://user:secret@example.com/", "invalid WebSocket URL: user credentials are not allowed in the URL"},
      {"ws://example.com:0/", "invalid WebSocket URL: port 0 is not allowed"},
      {"ws://example.com:70000/", "invalid WebSocket URL: \"ws://example.com:70000/\" does not parse as a URL (port "
                                  "number was not a decimal number between 0 and 65535)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.url), c.message) << c.url;
}

TEST(WsHandshake, HeadersAreCheckedAndLaterOnesWin) {
  auto hs = prepare_ws_handshake("wss://h/", {{"Authorization", "Bearer a"}, {"X-Tab", "a\tb"}, {"X-Utf8", "caf\xc3\xa9"},
                                              {"authorization", "Bearer b"}, {"X-Empty", ""}},
                                 {});
  const WsHeaders expected = {
      {"X-Tab", "a\tb"}, {"X-Utf8", "caf\xc3\xa9"}, {"authorization", "Bearer b"}, {"X-Empty", ""}};
  EXPECT_EQ(hs.headers, expected);
}

TEST(WsHandshake, BadHeadersNeverShowTheirValues) {
  struct Case {
    WsHeaders headers;
    const char* message;
  };
  const Case cases[] = {
      {{{"", "v"}}, "invalid WS header name : the name is empty"},
      {{{"X Key", "v"}}, "invalid WS header name X Key: byte 0x20 at offset 1 is not allowed in a header name"},
      {{{"Bad\nName", "v"}}, "invalid WS header name Bad\\x0aName: byte 0x0a at offset 3 is not allowed in a header name"},
      {{{"Authorization", "Bearer sk-secret\n"}},
       "invalid WS header value for Authorization: control byte 0x0a at offset 16 is not allowed in a header value"},
      {{{"X-Api-Key", "sk-secret\r"}},
       "invalid WS header value for X-Api-Key: control byte 0x0d at offset 9 is not allowed in a header value"},
      {{{"X-Nul", std::string("a\0b", 3)}},
       "invalid WS header value for X-Nul: control byte 0x00 at offset 1 is not allowed in a header value"},
      {{{"X-Del", "a\x7f"}}, "invalid WS header value for X-Del: control byte 0x7f at offset 1 is not allowed in a header value"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("ws://h/", c.headers), c.message);
}

TEST(WsHandshake, Subprotocols) {
  // Given subprotocols replace a header of the same name; without them the
  // header is sent as given.
  auto joined = prepare_ws_handshake("ws://h/", {{"sec-websocket-protocol", "mine"}, {"X-A", "1"}}, {"realtime", "v2"});
  EXPECT_EQ(joined.headers, (WsHeaders{{"X-A", "1"}, {"Sec-WebSocket-Protocol", "realtime, v2"}}));
  auto as_given = prepare_ws_handshake("ws://h/", {{"sec-websocket-protocol", "mine"}}, {});
  EXPECT_EQ(as_given.headers, (WsHeaders{{"sec-websocket-protocol", "mine"}}));

  EXPECT_EQ(failure("ws://h/", {}, {"ok", "bad\n"}),
            "invalid WS subprotocols: control byte 0x0a at offset 7 is not allowed in a header value");
}
