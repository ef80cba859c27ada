#include "transport/exchange_records.hpp"

#include <gtest/gtest.h>

#include "support/recorder_spy.hpp"
#include "transport/response_headers.hpp"

using namespace drelvo;
using transport::MAX_RECORDED_BODY_BYTES;

TEST(ExchangeRecords, RequestRecords) {
  transport::HttpRequestSpec spec;
  spec.method = transport::HttpMethod::Put;
  spec.url = "https://h/x?key=1";
  spec.headers = {{"Api-Key", "s"}, {"Cookie", "c"}, {"X-Trace", "t"}};
  spec.body = transport::BytesBody{std::string(MAX_RECORDED_BODY_BYTES, 'a'), "text/plain"};
  auto r = transport::build_http_record(spec);
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.url, "https://h/x?key=[REDACTED]");
  EXPECT_EQ(r.headers, (core::HeaderList{{"Api-Key", "[REDACTED]"}, {"Cookie", "[REDACTED]"}, {"X-Trace", "t"}}));
  EXPECT_EQ(r.body->size(), MAX_RECORDED_BODY_BYTES);

  std::string cut(MAX_RECORDED_BODY_BYTES - 1, 'a');
  cut += "\xC3\xA9";
  spec.body = transport::BytesBody{cut, "text/plain"};
  EXPECT_EQ(*transport::build_http_record(spec).body, cut.substr(0, MAX_RECORDED_BODY_BYTES - 1));
  spec.body = transport::BytesBody{"\xFF", "application/octet-stream"};
  EXPECT_EQ(transport::build_http_record(spec).body, "\xEF\xBF\xBD");
  spec.body = transport::BytesBody{"", "text/plain"};
  EXPECT_FALSE(transport::build_http_record(spec).body);
  EXPECT_FALSE(transport::build_response_record(400, {}, "").body);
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
