#include "transport/http_client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/chat_support.hpp"
#include "support/error_paths.hpp"
#include "support/by_reach.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"
#include "transport/send_with_retries.hpp"

using namespace drelvo;
using transport::HttpRequestSpec;
using transport::ProxyConfig;

namespace {

struct Result {
  std::uint16_t status = 0;
  std::string error;
};

Result send(const transport::HttpClient& client, HttpRequestSpec spec) {
  try {
    auto r = transport::block_on([](const transport::HttpClient& c, HttpRequestSpec s)
                                     -> boost::asio::awaitable<transport::AttemptResponse> {
      co_return co_await transport::send_with_retries(c, s, transport::RetryPolicy{std::chrono::milliseconds(1), 0, 2},
                                                      test::kNestedErrorPaths);
    }(client, std::move(spec)));
    return {r.response.status, ""};
  } catch (const core::CoreError& e) {
    return {0, e.display()};
  }
}

std::unique_ptr<transport::HttpClient> client_with(ProxyConfig proxies) {
  return transport::build_shared_http_client(10, 30, 20, 10'000, 0, std::move(proxies)).client;
}

HttpRequestSpec get(std::string url, core::HeaderList headers = {}) {
  HttpRequestSpec spec;
  spec.url = std::move(url);
  spec.headers = std::move(headers);
  return spec;
}

void clear_proxy_env() {
  for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY",
                        "no_proxy", "REQUEST_METHOD"})
    unsetenv(v);
}

}  // namespace

TEST(HttpClient, SelfSignedCertificatesAreRefused) {
  test::TlsTestServer tls;
  auto client = client_with({});
  auto r = send(*client, get("https://127.0.0.1:" + std::to_string(tls.port()) + "/"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
  EXPECT_EQ(tls.connection_count(), 1u);
}

TEST(HttpClient, RedirectsAndTheirCredentials) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    const std::string other = "http://localhost:" + r.header("host").substr(r.header("host").find(':') + 1);
    if (r.target == "/same") return c.respond(302, {{"Location", "/final"}}, "");
    if (r.target == "/other") return c.respond(307, {{"Location", other + "/final"}}, "");
    if (r.target == "/see-other") return c.respond(303, {{"Location", "/final"}}, "");
    if (r.target.starts_with("/loop")) return c.respond(302, {{"Location", "/loop" + r.target.substr(5) + "x"}}, "");
    c.respond(200, {}, "");
  });
  auto client = client_with({});
  const core::HeaderList creds = {{"Authorization", "Bearer a"}, {"X-Api-Key", "k"}, {"X-Other", "o"}};

  EXPECT_EQ(send(*client, get(server.url("/same"), creds)).status, 200);
  auto reqs = server.requests();
  EXPECT_EQ(reqs.back().target, "/final");
  EXPECT_EQ(reqs.back().header("authorization"), "Bearer a");

  EXPECT_EQ(send(*client, get(server.url("/other"), creds)).status, 200);
  reqs = server.requests();
  EXPECT_EQ(reqs.back().header("host").substr(0, 9), "localhost");
  EXPECT_EQ(reqs.back().header_count("authorization"), 0u);
  EXPECT_EQ(reqs.back().header_count("x-api-key"), 0u);
  EXPECT_EQ(reqs.back().header("x-other"), "o");

  auto post = get(server.url("/see-other"));
  post.method = transport::HttpMethod::Post;
  post.body = transport::JsonBody{core::Json{{"a", 1}}};
  EXPECT_EQ(send(*client, post).status, 200);
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().back().body, "");

  const auto before = server.request_count();
  auto loop = send(*client, get(server.url("/loop")));
  EXPECT_NE(loop.error.find("too many redirects"), std::string::npos) << loop.error;
  EXPECT_EQ(server.request_count() - before, 11u);
}

TEST(HttpClient, ProxiesFromSettingsAndEnvironment) {
  test::TinyProxy proxy;
  if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
  clear_proxy_env();
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    c.respond(200, {{"X-Seen-Via", r.header("via").empty() ? "direct" : "proxy"}}, "");
  });
  const std::string bare = "127.0.0.1:" + std::to_string(proxy.port());
  auto route = [&](const transport::HttpClient& client) {
    auto before = server.request_count();
    auto r = send(client, get(server.url("/")));
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(server.request_count(), before + 1);
    return server.requests().back().header("via").empty() ? "direct" : "proxy";
  };

  EXPECT_EQ(route(*client_with({})), std::string("direct"));
  // A bare host and port counts as an http:// proxy URL.
  EXPECT_EQ(route(*client_with({bare, {}, {}, {}})), std::string("proxy"));
  EXPECT_EQ(route(*client_with({{}, {}, bare, {}})), std::string("proxy"));
  EXPECT_EQ(route(*client_with({{}, {}, bare, "127.0.0.1"})), std::string("direct"));
  // A setting replaces its own variable only: http requests still take
  // HTTP_PROXY beside a stored https proxy, and beside a stored list that
  // does not name their host.
  setenv("HTTP_PROXY", bare.c_str(), 1);
  EXPECT_EQ(route(*client_with({{}, bare, {}, {}})), std::string("proxy"));
  EXPECT_EQ(route(*client_with({{}, {}, {}, "example.test"})), std::string("proxy"));
  EXPECT_EQ(route(*client_with({{}, {}, {}, "127.0.0.1"})), std::string("direct"));
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_EQ(route(*client_with({})), std::string("direct"));
  clear_proxy_env();

  // https goes through the proxy's CONNECT tunnel to the TLS server, whose
  // certificate is then refused as usual.
  test::TlsTestServer tls;
  auto r = send(*client_with({{}, "http://" + bare, {}, {}}), get("https://127.0.0.1:" + std::to_string(tls.port()) + "/"));
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
  EXPECT_EQ(tls.connection_count(), 1u);
}

class ProxyByReach : public test::ByReach {};
INSTANTIATE_BY_REACH(ProxyByReach);

// A proxy and the service behind it named by address or by name: a plain
// request through the proxy, and https through its CONNECT tunnel.
TEST_P(ProxyByReach, PlainRequestAndTunnel) {
  test::TinyProxy proxy;
  if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
  clear_proxy_env();
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    c.respond(200, {}, r.header("via").empty() ? "direct" : "proxy");
  });
  const std::string host = test::loopback_host(GetParam());
  const std::string via = "http://" + host + ":" + std::to_string(proxy.port());
  auto client = client_with({via, via, {}, {}});
  for (int call = 0; call < 3; ++call) {
    auto r = send(*client, get(server.url("/", GetParam())));
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_FALSE(server.requests().back().header("via").empty());
  }
  test::TlsTestServer tls;
  auto r = send(*client, get("https://" + host + ":" + std::to_string(tls.port()) + "/"));
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
  EXPECT_EQ(tls.connection_count(), 1u);
}

TEST(HttpClient, StoredProxySettingsAreSetOnce) {
  // Settings with every field absent still count as stored (and leave the
  // clients on the environment, so other tests are unaffected).
  EXPECT_EQ(transport::current_proxy_config(), ProxyConfig{});
  EXPECT_TRUE(transport::set_proxy_config(ProxyConfig{}));
  EXPECT_FALSE(transport::set_proxy_config({"http://b:2", {}, {}, {}}));
  EXPECT_EQ(transport::current_proxy_config(), ProxyConfig{});
}

// A pooled handle keeps the method and body of its last request; the next
// one on the same URL must send exactly its own.
TEST(HttpClient, OneHandleSendsEachRequestsOwnMethodAndBody) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) { c.respond(200, {}, ""); });
  auto client = client_with({});
  using M = transport::HttpMethod;
  struct Case {
    M method;
    transport::RequestBody body;
    const char* wire_method;
    const char* wire_body;
  };
  const Case cases[] = {
      {M::Post, transport::JsonBody{core::Json{{"a", 1}}}, "POST", R"({"a":1})"},
      {M::Get, transport::EmptyBody{}, "GET", ""},
      {M::Delete, transport::EmptyBody{}, "DELETE", ""},
      {M::Put, transport::BytesBody{"put", "text/plain"}, "PUT", "put"},
      {M::Post, transport::EmptyBody{}, "POST", ""},
      {M::Patch, transport::JsonBody{core::Json{{"b", 2}}}, "PATCH", R"({"b":2})"},
      {M::Get, transport::EmptyBody{}, "GET", ""},
      {M::Post, transport::BytesBody{"again", "text/plain"}, "POST", "again"},
  };
  for (const auto& c : cases) {
    auto spec = get(server.url("/same"));
    spec.method = c.method;
    spec.body = c.body;
    ASSERT_EQ(send(*client, spec).status, 200) << c.wire_method;
    const auto r = server.requests().back();
    EXPECT_EQ(r.method, c.wire_method);
    EXPECT_EQ(r.body, c.wire_body) << c.wire_method;
  }
  // Every request reused the first one's connection.
  EXPECT_EQ(server.connection_count(), 1u);
}

// A URL that curl's parser refuses reaches curl as text, which fails the
// request as a malformed URL.
// What the module decides: an API call error without a status, not retried,
// whose message gives curl's reason for the code (curl's own detail, which
// differs between releases, may follow).
TEST(HttpClient, AUrlCurlCannotParseFailsWithCurlsReason) {
  auto client = client_with({});
  const auto e = test::error_of([&] {
    transport::block_on(transport::send_with_retries(*client, get("http://127.0.0.1:99999/"),
                                                     transport::RetryPolicy{std::chrono::milliseconds(1), 0, 2},
                                                     test::kNestedErrorPaths));
  });
  ASSERT_NE(e.api(), nullptr) << e.display();
  EXPECT_EQ(e.api()->status_code, std::nullopt);
  EXPECT_FALSE(e.api()->is_retryable);
  EXPECT_TRUE(e.api()->message.starts_with(curl_easy_strerror(CURLE_URL_MALFORMAT))) << e.api()->message;
}
