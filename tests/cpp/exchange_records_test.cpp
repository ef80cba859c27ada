#include "transport/exchange_records.hpp"

#include <gtest/gtest.h>

#include "support/recorder_spy.hpp"
#include "transport/http_client.hpp"
#include "transport/response_headers.hpp"

using namespace drelvo;
using transport::MAX_RECORDED_BODY_BYTES;

TEST(ExchangeRecords, RequestRecords) {
  transport::HttpRequestSpec spec;
  spec.method = transport::HttpMethod::Put;
  spec.url = "https://h/x?key=1";
  spec.headers = {{"Api-Key", "s"}, {"Cookie", "c"}, {"X-Trace", "t"}};
  spec.body = transport::BytesBody{std::string(MAX_RECORDED_BODY_BYTES, 'a'), "text/plain"};
  const transport::HttpClient client{{}};
  auto r = transport::build_http_record(spec, client);
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.url, "https://h/x?key=[REDACTED]");
  EXPECT_EQ(r.headers, (core::HeaderList{{"Api-Key", "[REDACTED]"}, {"Cookie", "[REDACTED]"}, {"X-Trace", "t"}}));
  EXPECT_EQ(r.body->size(), MAX_RECORDED_BODY_BYTES);

  std::string cut(MAX_RECORDED_BODY_BYTES - 1, 'a');
  cut += "\xC3\xA9";
  spec.body = transport::BytesBody{cut, "text/plain"};
  EXPECT_EQ(*transport::build_http_record(spec, client).body, cut.substr(0, MAX_RECORDED_BODY_BYTES - 1));
  spec.body = transport::BytesBody{"\xFF", "application/octet-stream"};
  EXPECT_EQ(transport::build_http_record(spec, client).body, "\xEF\xBF\xBD");
  spec.body = transport::BytesBody{"", "text/plain"};
  EXPECT_FALSE(transport::build_http_record(spec, client).body);
  // JSON sent as text is recorded as a JSON value would be: credentials redacted.
  const auto json_text = [](const char* text) {
    return transport::JsonTextBody{std::make_shared<const std::string>(text)};
  };
  spec.body = json_text(R"({"a":1.0,"api_key":"sk-1","n":[2]})");
  EXPECT_EQ(transport::build_http_record(spec, client).body, R"({"a":1.0,"api_key":"[REDACTED]","n":[2]})");
  spec.body = json_text(R"({"a":1.0})");
  EXPECT_EQ(transport::build_http_record(spec, client).body, R"({"a":1.0})");
  EXPECT_FALSE(transport::build_response_record(400, {}, "", {}).body);
}

TEST(ExchangeRecords, TheCredentialsARequestSendsGoWithItsRecord) {
  transport::HttpRequestSpec spec;
  spec.url = "https://h/v1?key=query-key-0123&alt=sse";
  spec.headers = {{"Authorization", "Bearer bearer-token-0123"}, {"X-Auth-Token", "gateway-token-0123"},
                  {"x-amz-security-token", "session-token-0123"}, {"X-Trace", "trace-id-0123456"}};
  spec.credentials = {"signing-secret-0123"};
  transport::HttpClient::Settings settings;
  settings.proxies.https = transport::ResolvedProxy{.url = "http://user:proxy-pw-0123@proxy:3128"};
  settings.proxies.http = transport::ResolvedProxy{.url = "http://user:other-proxy-pw@proxy:3128"};
  const transport::HttpClient client{settings};
  const auto record = transport::build_http_record(spec, client);
  EXPECT_EQ(record.credentials, (std::vector<std::string>{"bearer-token-0123", "gateway-token-0123", "session-token-0123",
                                                          "query-key-0123", "signing-secret-0123", "proxy-pw-0123"}));
  EXPECT_EQ(record.headers[1], (std::pair<std::string, std::string>{"X-Auth-Token", "[REDACTED]"}));
}

// A signed request's JSON body travels as bytes; its credential members go
// all the same, and other bodies are kept as sent.
TEST(ExchangeRecords, SignedJsonBodiesLoseTheirCredentialMembers) {
  const transport::HttpClient client{{}};
  transport::HttpRequestSpec spec;
  spec.url = "https://bedrock/model/m/converse";
  const std::pair<transport::BytesBody, const char*> cases[] = {
      {{R"({"password":"p","inferenceConfig":{"maxTokens":5}})", "application/json"},
       R"({"password":"[REDACTED]","inferenceConfig":{"maxTokens":5}})"},
      {{R"({ "inferenceConfig": {"maxTokens": 5} })", "application/json"}, R"({ "inferenceConfig": {"maxTokens": 5} })"},
      {{R"({"password":"p"})", "text/plain"}, R"({"password":"p"})"},
      {{R"({"password":)", "application/json"}, R"({"password":)"},
  };
  for (const auto& [body, recorded] : cases) {
    spec.body = body;
    EXPECT_EQ(transport::build_http_record(spec, client).body, recorded) << body.data;
  }
}

TEST(ExchangeRecords, ResponseHeaderViews) {
  const transport::ResponseHeaders headers = {
      {"set-cookie", "a=1"}, {"x-v", "\xC3\xA9"}, {"set-cookie", "b=2"}, {"x-tab", "a\tb"}};
  EXPECT_EQ(transport::response_header_pairs(headers),
            (core::HeaderList{{"set-cookie", "[REDACTED]"}, {"set-cookie", "[REDACTED]"}, {"x-v", ""}, {"x-tab", "a\tb"}}));
  auto map = transport::response_header_map(headers);
  EXPECT_EQ(*map.find("set-cookie"), "b=2");
  EXPECT_EQ(*map.find("x-v"), "");
  EXPECT_EQ(transport::collect_redacted_headers(map),
            (core::HeaderList{{"set-cookie", "[REDACTED]"}, {"x-v", ""}, {"x-tab", "a\tb"}}));
}

// Names are kept as the service sent them, found whatever their case, and
// handed out in lower case; a folded line continues the value before it.
TEST(ExchangeRecords, ResponseHeaderNamesInAnyCase) {
  transport::ResponseHeaders headers = {{"Set-Cookie", "a=1"}, {"X-Request-Id", "r1"}, {"set-COOKIE", "b=2"}};
  headers.add("X-Folded", "one");
  headers.continue_last("two");
  EXPECT_EQ(headers.find("x-request-id"), "r1");
  EXPECT_EQ(headers.find("set-cookie"), "a=1");
  EXPECT_EQ(headers.find("x-folded"), "one two");
  EXPECT_EQ(headers.find("x-request"), std::nullopt);
  EXPECT_EQ(transport::response_header_pairs(headers),
            (core::HeaderList{{"set-cookie", "[REDACTED]"},
                              {"set-cookie", "[REDACTED]"},
                              {"x-request-id", "r1"},
                              {"x-folded", "one two"}}));
  auto map = transport::response_header_map(headers);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(*map.find("set-cookie"), "b=2");
  EXPECT_EQ(transport::request_id_of(map), "r1");
}

TEST(ExchangeRecords, StreamRecordLimits) {
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::string> body;
  };
  const std::string full(MAX_RECORDED_BODY_BYTES, 'x');
  const std::string mark = "\xE2\x80\xA6(truncated)";
  const Case cases[] = {
      {{}, std::nullopt},
      {{full}, full},
      {{full, "y"}, full + mark},
      {{full.substr(1), "\xC3\xA9"}, full.substr(1) + mark},
  };
  for (const auto& c : cases) {
    auto spy = std::make_shared<test::RecorderSpy>();
    transport::StreamRecordState state;
    state.handle = test::spy_handle(spy);
    for (const auto& chunk : c.chunks) {
      state.collect(chunk);
      ++state.chunk_count;
    }
    transport::finalize_stream_exchange(state, std::nullopt);
    auto finals = spy->finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].response.body, c.body);
    EXPECT_EQ(finals[0].response.stream_chunks, c.chunks.size());
    EXPECT_EQ(spy->closed(), 1);
  }
}
