#include "core/config/proxy_config.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"
#include "read_failure.hpp"
#include "support/chat_support.hpp"
#include "support/proxy_variables.hpp"
#include "transport/proxy_config.hpp"

using namespace drelvo::core;

TEST(ProxyConfig, ReadsMembersAsGiven) {
  EXPECT_EQ(parse_proxy_config(R"({"no_proxy":"localhost,.internal"})"),
            (ProxyConfig{std::nullopt, std::nullopt, std::nullopt, "localhost,.internal"}));
  EXPECT_EQ(parse_proxy_config(R"(["http://a:1","",null,null])"),
            (ProxyConfig{"http://a:1", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_proxy_config(R"({"all_url":"not a url"})"),
            (ProxyConfig{std::nullopt, std::nullopt, "not a url", std::nullopt}));
}

TEST(ProxyConfig, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[null,null,null]", "invalid length 3, expected struct ProxyConfig with 4 elements at line 1 column 16"},
      {"[null,null,null,null,null]", "trailing characters at line 1 column 22"},
      {R"({"http_url":"a","http_url":"b"})", "duplicate field `http_url` at line 1 column 26"},
      {R"("http://proxy")", "invalid type: string \"http://proxy\", expected struct ProxyConfig at line 1 column 14"},
      {R"({"htp_url":"http://proxy"})",
       "unknown field `htp_url`, expected one of `http_url`, `https_url`, `all_url`, `no_proxy` at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_proxy_config, c.text), c.error) << c.text;
}

// --- the one proxy decision ---------------------------------------------------

namespace drelvo::transport {
namespace {

using test::ProxyVariables;

TEST(ProxyDecision, NoProxyListAsCurlReadsIt) {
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
      {"*.openai.com", "api.openai.com", false},  // no wildcards but "*" alone
      {"localhost,*", "api.openai.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.4.5.6", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"192.168.1.0/23", "192.168.0.9", true},
      {"192.168.1.0/24", "192.168.0.9", false},
      // Bits that are no number: the whole address, as curl reads them.
      {"127.0.0.2/abc", "127.0.0.2", true},
      {"127.0.0.2/abc", "127.0.0.3", false},
      {"127.0.0.0/8x", "127.9.9.9", true},
      {"::1", "::1", true},
      {"::1", "[::1]", true},
      {"::0:1", "::1", true},
      {"fd00::/8", "fd12::5", true},
      {"127.0.0.1", "::1", false},
      {"localhost", "127.0.0.1", false},  // names never match addresses
      {"0.1", "127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_excludes(c.list, c.host), c.excluded) << c.list << " / " << c.host;
}

// What each scheme's proxy and the list come to: the settings given replace
// the variables member by member, lower case read first.
TEST_F(ProxyVariables, SettingsReplaceTheVariablesMemberByMember) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    ProxyConfig config;
    const char* http;   // the proxy's URL, or nullptr for none
    const char* https;
    const char* no_proxy;
  };
  const Case cases[] = {
      {"lower case first",
       {{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:1"}, {"NO_PROXY", "upper.test"}, {"no_proxy", "lower.test"}},
       {},
       "http://lower:1",
       nullptr,
       "lower.test"},
      {"an empty variable counts as unset", {{"http_proxy", ""}, {"HTTP_PROXY", "upper:1"}}, {}, "http://upper:1",
       nullptr, ""},
      {"ALL_PROXY for the scheme without its own", {{"ALL_PROXY", "all:1"}, {"HTTPS_PROXY", "s:1"}}, {},
       "http://all:1", "http://s:1", ""},
      {"the stored list with the variables' proxy",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "env.test"}},
       {.no_proxy = "127.0.0.1"},
       "http://p:1",
       nullptr,
       "127.0.0.1"},
      {"an empty stored list replaces the variable", {{"NO_PROXY", "env.test"}}, {.no_proxy = ""}, nullptr, nullptr,
       ""},
      {"a stored proxy replaces its own variable only",
       {{"HTTP_PROXY", "http://env:1"}, {"HTTPS_PROXY", "http://env:2"}, {"NO_PROXY", "env.test"}},
       {.https_url = "https://stored:3"},
       "http://env:1",
       "https://stored:3",
       "env.test"},
      {"all_url replaces ALL_PROXY", {{"HTTP_PROXY", "env:1"}, {"ALL_PROXY", "env:2"}}, {.all_url = "stored:3"},
       "http://env:1", "http://stored:3", ""},
      {"no proxy variable under CGI",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "env:1"}, {"ALL_PROXY", "env:2"}},
       {.https_url = "stored:3"},
       nullptr,
       "http://stored:3",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : c.variables) setenv(name, value, 1);
    const ProxyPlan plan = plan_proxies(c.config);
    EXPECT_FALSE(plan.http_refused || plan.https_refused);
    EXPECT_EQ(plan.http ? std::optional<std::string>(plan.http->url) : std::nullopt,
              c.http ? std::optional<std::string>(c.http) : std::nullopt);
    EXPECT_EQ(plan.https ? std::optional<std::string>(plan.https->url) : std::nullopt,
              c.https ? std::optional<std::string>(c.https) : std::nullopt);
    EXPECT_EQ(plan.no_proxy, c.no_proxy);
  }
}

TEST_F(ProxyVariables, AProxyIsParsedOnceIntoItsParts) {
  const ProxyPlan plan = plan_proxies({.http_url = "user%40x:p%3Ass@[::1]", .https_url = "https://Secure.test/"});
  ASSERT_TRUE(plan.http && plan.https);
  EXPECT_EQ(plan.http->url, "http://user%40x:p%3Ass@[::1]");
  EXPECT_EQ(plan.http->host, "::1");
  EXPECT_EQ(plan.http->shown(), "http://[::1]:1080");
  EXPECT_EQ(plan.http->user, "user@x");
  EXPECT_EQ(plan.http->password, "p:ss");
  EXPECT_EQ(plan.https->shown(), "https://secure.test:443");
  EXPECT_FALSE(plan.https->user || plan.https->password);
}

TEST_F(ProxyVariables, AnUnusableSettingRefusesItsSchemeOnly) {
  setenv("https_proxy", "http://user:s3cret@proxy:3128 ", 1);
  setenv("HTTP_PROXY", "proxy:3128", 1);
  ProxyPlan plan = plan_proxies(ProxyConfig{});
  ASSERT_TRUE(plan.https_refused);
  EXPECT_EQ(*plan.https_refused,
            "invalid proxy variable https_proxy: \"http://user:***@proxy:3128 \" holds a space (U+0020)");
  EXPECT_FALSE(plan.https);
  const auto e = test::error_of([&] { proxy_for_url(plan, "https://api.openai.com/v1/models"); });
  EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument);
  EXPECT_THROW(proxy_for_url(plan, "wss://api.openai.com/v1/realtime"), core::CoreError);
  ASSERT_NE(proxy_for_url(plan, "http://h/v1"), nullptr);
  EXPECT_EQ(proxy_for_url(plan, "http://h/v1")->url, "http://proxy:3128");

  // Credentials curl cannot decode, from a variable or a stored member.
  unsetenv("https_proxy");
  unsetenv("HTTP_PROXY");
  setenv("ALL_PROXY", "http://user:pa%0D%0Ass@proxy:3128", 1);
  plan = plan_proxies({.no_proxy = "*"});
  EXPECT_EQ(plan.http_refused.value_or(""),
            "invalid proxy variable ALL_PROXY: \"http://user:***@proxy:3128\" has a password that decodes to the "
            "control character U+000D, which no request can carry");
  EXPECT_EQ(plan.https_refused, plan.http_refused);
  // Refused whatever the list says: a proxy that applies is never gone around.
  EXPECT_THROW(proxy_for_url(plan, "http://h/v1"), core::CoreError);
  plan = plan_proxies({.http_url = "http://us%00er@proxy:3128"});
  EXPECT_EQ(plan.http_refused.value_or(""),
            "invalid proxy config: member `http_url`: \"http://us%00er@proxy:3128\" has a user name that decodes to "
            "the control character U+0000, which no request can carry");
  // The other scheme still takes the variable's proxy.
  EXPECT_TRUE(plan.https_refused.value_or("").starts_with("invalid proxy variable ALL_PROXY: "));
}

TEST_F(ProxyVariables, TheDecisionLooksAtTheHostOfTheUrl) {
  const ProxyPlan plan = plan_proxies({.http_url = "p:1", .https_url = "p:2", .no_proxy = "localhost, ::1"});
  EXPECT_EQ(proxy_for_url(plan, "http://localhost:8080/v1"), nullptr);
  EXPECT_EQ(proxy_for_url(plan, "https://LOCALHOST/v1"), nullptr);
  EXPECT_EQ(proxy_for_url(plan, "http://[::1]:8080/v1"), nullptr);
  EXPECT_EQ(proxy_for_host(plan, true, "::1"), nullptr);
  EXPECT_EQ(proxy_for_url(plan, "http://127.0.0.1:8080/v1"), &*plan.http);
  EXPECT_EQ(proxy_for_url(plan, "wss://api.test/v1"), &*plan.https);
  EXPECT_EQ(proxy_for_url(plan, "http://localhost.evil.test/v1"), &*plan.http);
}

}  // namespace
}  // namespace drelvo::transport
