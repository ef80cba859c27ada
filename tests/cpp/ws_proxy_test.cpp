#include "transport/ws_proxy.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"
#include "transport/ws_handshake.hpp"

using namespace drelvo;
using transport::no_proxy_excludes;

TEST(WsProxy, NoProxyList) {
  struct Case {
    const char* list;
    const char* host;
    bool excluded;
  } cases[] = {
      {"*", "api.openai.com", true},
      {"", "api.openai.com", false},
      {"openai.com", "api.openai.com", true},
      {".openai.com", "api.openai.com", true},
      {"openai.com.", "OpenAI.com", true},
      {"openai.com", "api.openai.com.", true},
      {"ai.com", "api.openai.com", false},  // a suffix, not a domain
      {"api.openai.com", "openai.com", false},
      {"other.test, localhost ,openai.com", "api.openai.com", true},
      {"other.test localhost", "localhost", true},
      {"*.openai.com", "api.openai.com", false},  // no wildcards but "*" alone, as in curl
      {"localhost,*", "api.openai.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.4.5.6", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"192.168.1.0/23", "192.168.0.9", true},
      {"192.168.1.0/24", "192.168.0.9", false},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::5", true},
      {"127.0.0.1", "::1", false},
      {"0.1", "127.0.0.1", false},  // addresses match as addresses only
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_excludes(c.list, c.host), c.excluded) << c.list << " / " << c.host;
}

namespace {

transport::ProxyPlan plan(const char* http, const char* https, const char* no_proxy = "") {
  transport::ProxyPlan p;
  if (http) p.http = transport::ResolvedProxy{http, no_proxy};
  if (https) p.https = transport::ResolvedProxy{https, no_proxy};
  return p;
}

transport::WsHandshake handshake(const char* url) { return transport::prepare_ws_handshake(url, {}, {}); }

}  // namespace

TEST(WsProxy, ChoosesTheProxyOfTheScheme) {
  const auto p = plan("http://plain.test:3128/", "https://u%40x:p%3Ass@secure.test/");
  auto secure = transport::ws_proxy_for(p, handshake("wss://api.test/v1"));
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->tls);
  EXPECT_EQ(secure->host, "secure.test");
  EXPECT_EQ(secure->port, "443");
  EXPECT_EQ(secure->shown, "https://secure.test:443");
  EXPECT_EQ(secure->authorization, "Basic dUB4OnA6c3M=");  // u@x:p:ss

  auto plain = transport::ws_proxy_for(p, handshake("ws://api.test/v1"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tls);
  EXPECT_EQ(plain->shown, "http://plain.test:3128");
  EXPECT_EQ(plain->authorization, "");

  EXPECT_EQ(transport::ws_proxy_for(plan("http://[::1]/", nullptr), handshake("ws://api.test"))->shown,
            "http://[::1]:1080");
  EXPECT_EQ(transport::ws_proxy_for(plan("http://[::1]/", nullptr), handshake("ws://api.test"))->host, "::1");
  EXPECT_FALSE(transport::ws_proxy_for(plan("http://plain.test/", nullptr), handshake("wss://api.test")));
  EXPECT_FALSE(transport::ws_proxy_for(plan(nullptr, "http://p.test/", "api.test"), handshake("wss://api.test")));
}

TEST(WsProxy, RefusesAProxyThatCannotCarryAWebsocket) {
  for (const char* url : {"socks5://user:hunter2@proxy.test:1080/", "socks4a://proxy.test:1080/"}) {
    try {
      transport::ws_proxy_for(plan(nullptr, url), handshake("wss://api.test/v1"));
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
