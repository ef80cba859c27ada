#include "transport/request_building.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"
#include "support/recorder_spy.hpp"
#include "transport/http_client.hpp"
#include "transport/url.hpp"

using namespace drelvo;
using transport::HttpRequestSpec;

namespace {

const transport::HttpClient& client() {
  static transport::HttpClient c{transport::HttpClient::Settings{}};
  return c;
}

std::string build_error(core::HeaderList headers) {
  HttpRequestSpec spec;
  spec.url = "http://x/";
  spec.headers = std::move(headers);
  try {
    transport::build_http_request(client(), spec);
  } catch (const core::CoreError& e) {
    return e.display();
  }
  return "";
}

}  // namespace

TEST(RequestBuilding, HeaderChecks) {
  EXPECT_EQ(build_error({{"bad name", "x"}}), "invalid argument: invalid header name: bad name");
  EXPECT_EQ(build_error({{"", "x"}}), "invalid argument: invalid header name: ");
  EXPECT_EQ(build_error({{"X-A", "v\n"}}), "invalid argument: invalid header value for X-A: v\n");
  EXPECT_EQ(build_error({{"Authorization", "Bearer s\r"}}),
            "invalid argument: invalid header value for Authorization: [REDACTED]");
  EXPECT_EQ(build_error({{"X-A", "tab\tand \xC3\xA9"}}), "");
}

TEST(RequestBuilding, HeaderLinesAndBodies) {
  HttpRequestSpec spec;
  spec.url = "http://x/";
  spec.headers = {{"X-Dup", "1"}, {"x-dup", "2"}};
  spec.body = transport::JsonBody{core::Json{{"b", 1}, {"a", 2}}};
  auto req = transport::build_http_request(client(), spec);
  EXPECT_EQ(req.headers(), (std::vector<std::pair<std::string, std::string>>{
                             {"x-dup", "1"}, {"x-dup", "2"}, {"content-type", "application/json"}}));
  EXPECT_EQ(req.body, R"({"b":1,"a":2})");
  EXPECT_EQ(transport::request_body_size(spec), 13u);

  // Text written once goes out as it is, typed as JSON the same way.
  spec.body = transport::JsonTextBody{std::make_shared<const std::string>(R"({"z":[1.0]})")};
  req = transport::build_http_request(client(), spec);
  EXPECT_EQ(req.headers().back(), (std::pair<std::string, std::string>{"content-type", "application/json"}));
  EXPECT_EQ(req.body, R"({"z":[1.0]})");
  EXPECT_EQ(transport::request_body_size(spec), 11u);
  EXPECT_EQ(transport::json_body_text(spec), R"({"z":[1.0]})");

  spec.headers = {{"Content-Type", "application/vnd+json"}};
  EXPECT_EQ(transport::build_http_request(client(), spec).headers().size(), 1u);
  spec.body = transport::JsonBody{core::Json{{"b", 1}, {"a", 2}}};
  EXPECT_EQ(transport::build_http_request(client(), spec).headers().size(), 1u);

  spec.body = transport::BytesBody{"--b--", "multipart/form-data; boundary=b"};
  req = transport::build_http_request(client(), spec);
  EXPECT_EQ(req.headers(), (std::vector<std::pair<std::string, std::string>>{
                             {"content-type", "application/vnd+json"},
                             {"content-type", "multipart/form-data; boundary=b"}}));
  EXPECT_EQ(transport::request_body_size(spec), 5u);
  spec.body = transport::EmptyBody{};
  EXPECT_FALSE(transport::build_http_request(client(), spec).body);
  EXPECT_EQ(transport::request_body_size(spec), 0u);
}

// Lines made ready once are the lines each attempt would build, shared by
// every attempt of a JSON body and never changed in place.
TEST(RequestBuilding, ReadyWireHeaders) {
  const core::HeaderList lists[] = {
      {{"Authorization", "Bearer k"}, {"X-A", ""}},
      {{"Content-Type", "application/vnd+json"}, {"x-dup", "1"}, {"X-Dup", "2"}},
      {},
  };
  HttpRequestSpec spec;
  spec.url = "http://x/";
  spec.body = transport::JsonTextBody{std::make_shared<const std::string>("{}")};
  for (const auto& headers : lists) {
    spec.headers = headers;
    spec.wire_headers.reset();
    const auto built = transport::build_http_request(client(), spec).headers();
    spec.wire_headers = transport::json_wire_headers(headers);
    ASSERT_TRUE(spec.wire_headers);
    EXPECT_EQ(*spec.wire_headers, built);
    auto req = transport::build_http_request(client(), spec);
    EXPECT_EQ(req.shared_headers, spec.wire_headers);
    if (!built.empty()) {
      req.headers_to_change().pop_back();
      EXPECT_EQ(req.headers().size() + 1, built.size());
      EXPECT_EQ(*spec.wire_headers, built);
    }
  }
  EXPECT_FALSE(transport::json_wire_headers({{"bad name", "x"}}));
  EXPECT_FALSE(transport::json_wire_headers({{"X-A", "v\n"}}));

  // Another body builds its own lines.
  spec.headers = {{"X-A", "1"}};
  spec.wire_headers = transport::json_wire_headers(spec.headers);
  spec.body = transport::BytesBody{"--b--", "multipart/form-data; boundary=b"};
  const auto req = transport::build_http_request(client(), spec);
  EXPECT_FALSE(req.shared_headers);
  EXPECT_EQ(req.headers().back().second, "multipart/form-data; boundary=b");
}

TEST(RequestBuilding, TimeoutChecks) {
  EXPECT_NO_THROW(transport::check_timeouts(std::nullopt));
  EXPECT_NO_THROW(transport::check_timeouts(core::TimeoutConfiguration{0, 0, 0}));
  // Every 64-bit count of milliseconds fits the clock: a huge value means
  // "no limit" rather than an error.
  EXPECT_NO_THROW(transport::check_timeouts(core::TimeoutConfiguration{UINT64_MAX, UINT64_MAX, UINT64_MAX}));
}

TEST(RequestBuilding, UrlsForLogs) {
  struct Case {
    std::string url;
    std::string for_log;
    std::string host;
  };
  const Case cases[] = {
      {"https://API.example.com:443/v1/../v2/x?key=s#frag", "https://api.example.com/v2/x#frag", "api.example.com"},
      {"http://user:pw@h.io:8080/p?q=1", "http://user:***@h.io:8080/p", "h.io"},
      {"http://[::1]:99/", "http://[::1]:99/", "[::1]"},
      {"not a url?key=secret", "not a url", "unknown"},
      {"http://u:pw@bad host/x?k=1", "http://u:***@bad host/x", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport::url_for_log(c.url), c.for_log) << c.url;
    EXPECT_EQ(transport::host_for_log(c.url), c.host) << c.url;
  }
}

// The URL is parsed and its proxy chosen once, with the request; the
// transfer and the redirects take both from it.
TEST(RequestBuilding, TheProxyIsChosenWithTheRequest) {
  transport::HttpClient::Settings settings;
  settings.proxies = transport::plan_proxies({.http_url = "proxy:3128", .https_url = "", .no_proxy = "localhost"});
  const transport::HttpClient proxied(settings);
  HttpRequestSpec spec;
  spec.url = "http://api.test:8080/v1?x=1";
  auto req = transport::build_http_request(proxied, spec);
  ASSERT_TRUE(req.url_parts());
  EXPECT_EQ(req.url_parts()->host, "api.test");
  EXPECT_EQ(req.url_parts()->port, "8080");
  EXPECT_EQ(req.proxy, &*proxied.settings().proxies.http);
  spec.url = "http://LocalHost/v1";
  req = transport::build_http_request(proxied, spec);
  EXPECT_EQ(req.proxy, nullptr);
  // A refused scheme fails before anything is sent.
  spec.url = "https://api.test/v1";
  EXPECT_THROW(transport::build_http_request(proxied, spec), core::CoreError);
  // Text that is no URL keeps no parts, and goes direct unless its scheme has a proxy.
  spec.url = "http://api.test:99999/";
  req = transport::build_http_request(proxied, spec);
  EXPECT_FALSE(req.url_parts());
  EXPECT_EQ(req.proxy, &*proxied.settings().proxies.http);
}

TEST(RequestSpec, CloneSharesSignalAndRecorder) {
  auto spy = std::make_shared<test::RecorderSpy>();
  HttpRequestSpec spec;
  spec.url = "http://x/";
  spec.recording = test::spy_handle(spy);
  spec.cancel = core::CancelSignal();
  spec.body = transport::JsonBody{core::Json{{"b", 1}, {"a", 2}}};
  auto copy = transport::clone_request_spec(spec);
  copy.cancel->fire();
  EXPECT_TRUE(spec.cancel->is_cancelled());
  copy.recording->recorder->mark_transport_closed("call-1");
  EXPECT_EQ(spy->closed(), 1);
  EXPECT_EQ(transport::method_log_name(transport::HttpMethod::Delete), "delete");
  EXPECT_EQ(transport::method_wire_name(transport::HttpMethod::Patch), "PATCH");
}
