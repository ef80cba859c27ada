#include "transport/url_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/model/core_error.hpp"
#include "support/chat_support.hpp"
#include "transport/proxy_config.hpp"

namespace drelvo::transport {
namespace {

using std::string_literals::operator""s;

struct UrlCase {
  std::string url;
  UrlRoad road;
  std::string fault;  // empty: the URL passes
};

TEST(UrlCheck, OneTableForEveryRoad) {
  const UrlCase cases[] = {
      {"https://api.openai.com/v1", UrlRoad::Http, ""},
      {"HTTP://127.0.0.1:8080/v1?api-version=1", UrlRoad::Http, ""},
      {"http://[::1]:9/v1", UrlRoad::Http, ""},
      {"https://user:pw@host/v1", UrlRoad::Http, ""},
      {"https://h\xc3\xa9.example/v1", UrlRoad::Http, ""},
      {"wss://api.openai.com/v1/realtime", UrlRoad::Websocket, ""},
      {"proxy:3128", UrlRoad::Proxy, ""},
      {"socks5h://u:p@proxy:1080", UrlRoad::Proxy, ""},
      {"", UrlRoad::Http, "the URL is empty"},
      {"", UrlRoad::Proxy, "the URL is empty"},
      // curl stops at the NUL; Python's urlparse sees another host.
      {"http://127.0.0.1:18080\0@api.openai.com/v1"s, UrlRoad::Http,
       "\"http://127.0.0.1:***@api.openai.com/v1\" holds the control character U+0000"},
      {"http://127.0.0.1:18080/v1\0"s, UrlRoad::Http, "\"http://127.0.0.1:18080/v1\\0\" holds the control character U+0000"},
      {"ws://h/v1\r\nX: y", UrlRoad::Websocket, "\"ws://h/v1\\r\\nX: y\" holds the control character U+000D"},
      {"http://h/v1\x7f", UrlRoad::Http, "\"http://h/v1\\u{7f}\" holds the control character U+007F"},
      {"http://h/v1\xc2\x85", UrlRoad::Http, "\"http://h/v1\xc2\x85\" holds the control character U+0085"},
      {"https://api deepseek.com/v1", UrlRoad::Http, "\"https://api deepseek.com/v1\" holds a space (U+0020)"},
      {" https://h/v1", UrlRoad::Http, "\" https://h/v1\" holds a space (U+0020)"},
      {"https://h/v1\xc2\xa0", UrlRoad::Http, "\"https://h/v1\xc2\xa0\" holds a space (U+00A0)"},
      {"http://proxy:3128 ", UrlRoad::Proxy, "\"http://proxy:3128 \" holds a space (U+0020)"},
      {"localhost:8080/v1", UrlRoad::Http, "\"localhost:8080/v1\" is not an http or https URL"},
      {"http:/h/v1", UrlRoad::Http, "\"http:/h/v1\" is not an http or https URL"},
      {"ftp://files.example/v1", UrlRoad::Http, "\"ftp://files.example/v1\" is not an http or https URL"},
      {"wss://h/v1", UrlRoad::Http, "\"wss://h/v1\" is not an http or https URL"},
      {"https://h/v1", UrlRoad::Websocket, "\"https://h/v1\" is not a ws or wss URL"},
      {"htp://proxy:3128", UrlRoad::Proxy,
       "\"htp://proxy:3128\" is not an http, https, socks4, socks4a, socks5 or socks5h proxy URL"},
      {"\"http://proxy:3128\"", UrlRoad::Proxy, "\"\\\"http://proxy:3128\\\"\" does not parse as a URL (bad hostname)"},
      {"http://", UrlRoad::Http, "\"http://\" names no host"},
      // curl would take "v1" for the host.
      {"https:///v1", UrlRoad::Http, "\"https:///v1\" names no host"},
      {"http://?q=1", UrlRoad::Http, "\"http://\" names no host"},
      {"http://h:99999/v1", UrlRoad::Http,
       "\"http://h:99999/v1\" does not parse as a URL (port number was not a decimal number between 0 and 65535)"},
      // Neither the password nor the query is shown.
      {"http://user:p@ss@proxy:3128", UrlRoad::Proxy,
       "\"http://user:***@proxy:3128\" does not parse as a URL (bad hostname); an '@' in a user name or password is "
       "written %40"},
      {"user:s3cret@proxy :3128", UrlRoad::Proxy, "\"user:***@proxy :3128\" holds a space (U+0020)"},
      {"htp://u:s3cret@h/v1?key=sk-1", UrlRoad::Http, "\"htp://u:***@h/v1\" is not an http or https URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_fault(c.url, c.road).value_or(""), c.fault) << c.url;
  }
}

TEST(UrlCheck, NamesTheArgument) {
  const auto e = test::error_of([] { check_url("", "base_url", UrlRoad::Http); });
  EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument);
  EXPECT_EQ(e.display(), "invalid argument: invalid base_url: the URL is empty");
}

// Sets proxy variables for one test and restores the environment after it.
class ProxyVariables : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy", "REQUEST_METHOD"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ProxyVariables, AVariableThatDoesNotParseRefusesItsSchemeOnly) {
  setenv("https_proxy", "http://user:s3cret@proxy:3128 ", 1);
  setenv("HTTP_PROXY", "proxy:3128", 1);
  const ProxyPlan plan = plan_proxies(ProxyConfig{});
  ASSERT_TRUE(plan.https_refused);
  EXPECT_EQ(*plan.https_refused,
            "invalid proxy variable https_proxy: \"http://user:***@proxy:3128 \" holds a space (U+0020)");
  EXPECT_FALSE(plan.https);
  const auto e = test::error_of([&] { proxy_for_url(plan, "https://api.openai.com/v1/models"); });
  EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument);
  EXPECT_THROW(proxy_for_url(plan, "wss://api.openai.com/v1/realtime"), core::CoreError);
  ASSERT_NE(proxy_for_url(plan, "http://h/v1"), nullptr);
  EXPECT_EQ(proxy_for_url(plan, "http://h/v1")->url, "http://proxy:3128/");
}

TEST_F(ProxyVariables, AllProxyStandsInAndIsNamed) {
  setenv("ALL_PROXY", "\"http://proxy:3128\"", 1);
  const ProxyPlan plan = plan_proxies(ProxyConfig{});
  EXPECT_EQ(plan.http_refused.value_or("").rfind("invalid proxy variable ALL_PROXY: ", 0), 0u);
  EXPECT_EQ(plan.https_refused, plan.http_refused);
  // Stored settings win over the variables.
  const ProxyPlan stored = plan_proxies(ProxyConfig{std::nullopt, "http://p:1", std::nullopt, std::nullopt});
  EXPECT_FALSE(stored.http_refused || stored.https_refused);
  // Under CGI no variable is read.
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_FALSE(plan_proxies(ProxyConfig{}).http_refused);
}

}  // namespace
}  // namespace drelvo::transport
