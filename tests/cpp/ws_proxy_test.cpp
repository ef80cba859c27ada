#include "transport/ws_proxy.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"
#include "support/proxy_variables.hpp"
#include "transport/ws_handshake.hpp"

namespace drelvo::transport {
namespace {

using test::ProxyVariables;

WsHandshake handshake(const char* url) { return prepare_ws_handshake(url, {}, {}); }

TEST_F(ProxyVariables, AWebsocketTakesTheProxyOfItsScheme) {
  const auto plan = plan_proxies({.http_url = "http://plain.test:3128/", .https_url = "https://u%40x:p%3Ass@secure.test/"});
  auto secure = ws_proxy_for(plan, handshake("wss://api.test/v1"));
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->tls);
  EXPECT_EQ(secure->host, "secure.test");
  EXPECT_EQ(secure->port, "443");
  EXPECT_EQ(secure->shown, "https://secure.test:443");
  EXPECT_EQ(secure->authorization, "Basic dUB4OnA6c3M=");  // u@x:p:ss

  auto plain = ws_proxy_for(plan, handshake("ws://api.test/v1"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tls);
  EXPECT_EQ(plain->shown, "http://plain.test:3128");
  EXPECT_EQ(plain->authorization, "");

  const auto v6 = ws_proxy_for(plan_proxies({.http_url = "http://[::1]/"}), handshake("ws://api.test"));
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->shown, "http://[::1]:1080");
  EXPECT_EQ(v6->host, "::1");
  EXPECT_FALSE(ws_proxy_for(plan_proxies({.http_url = "http://plain.test/"}), handshake("wss://api.test")));
  EXPECT_FALSE(ws_proxy_for(plan_proxies({.https_url = "http://p.test/", .no_proxy = "api.test"}),
                            handshake("wss://api.test")));
}

TEST_F(ProxyVariables, AProxyThatCannotCarryAWebsocketIsRefused) {
  for (const char* url : {"socks5://user:hunter2@proxy.test:1080/", "socks4a://proxy.test/"}) {
    try {
      ws_proxy_for(plan_proxies({.https_url = url}), handshake("wss://api.test/v1"));
      ADD_FAILURE() << url;
    } catch (const core::CoreError& e) {
      ASSERT_TRUE(e.api()) << url;
      const std::string scheme = std::string(url).substr(0, std::string(url).find(':'));
      EXPECT_EQ(e.api()->message, "websocket connect failed: the proxy for wss:// URLs, " + scheme +
                                      "://proxy.test:1080, is a " + scheme +
                                      " proxy; websocket connections go through http and https proxies only");
      EXPECT_FALSE(e.api()->is_retryable);
    }
  }
}

}  // namespace
}  // namespace drelvo::transport
