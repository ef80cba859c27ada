#include "transport/stream_request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/error_paths.hpp"
#include "support/by_reach.hpp"
#include "support/http_test_server.hpp"
#include "support/recorder_spy.hpp"
#include "transport/runtime.hpp"
#include "transport/sse_decoder.hpp"

using namespace drelvo;
using namespace std::chrono_literals;
using transport::HttpRequestSpec;
using transport::StreamingResponse;

namespace {

const transport::RetryPolicy kPolicy{std::chrono::milliseconds(10), 0, 2};

HttpRequestSpec spec_for(const test::HttpTestServer& server, std::string path,
                         test::Reach reach = test::Reach::Address) {
  HttpRequestSpec spec;
  spec.method = transport::HttpMethod::Post;
  spec.url = server.url(path, reach);
  spec.body = transport::JsonBody{core::Json{{"stream", true}}};
  return spec;
}

StreamingResponse open(HttpRequestSpec spec, std::optional<core::TimeoutConfiguration> t = std::nullopt) {
  return transport::block_on(
      transport::open_stream_with_total_timeout(t, std::move(spec), kPolicy, test::kNestedErrorPaths));
}

std::string stream_open_error(HttpRequestSpec spec, std::optional<core::TimeoutConfiguration> t) {
  try {
    open(std::move(spec), t);
  } catch (const core::CoreError& e) {
    return e.display();
  }
  return "no error";
}

struct Drained {
  std::vector<std::string> chunks;
  std::optional<core::CoreError> error;
};

Drained drain(transport::ResponseByteStream& stream) {
  Drained out;
  for (;;) {
    auto item = transport::block_on(stream.next());
    if (auto* c = std::get_if<std::string>(&item)) {
      out.chunks.push_back(*c);
    } else {
      if (auto* e = std::get_if<core::CoreError>(&item)) out.error = *e;
      // Nothing but the end afterwards.
      EXPECT_TRUE(std::holds_alternative<transport::StreamEnd>(transport::block_on(stream.next())));
      return out;
    }
  }
}

const std::vector<std::pair<std::string, std::string>> kSseHead = {{"Content-Type", "text/event-stream"},
                                                                   {"X-Request-Id", "req-s"}};

}  // namespace

TEST(StreamRequest, EventsArriveInAnyChunkingAndAreRecorded) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, kSseHead);
    c.chunk("data: {\"i\":1}\n\nda");
    c.sleep_ms(20);
    c.chunk("ta: {\"i\":2}\r\n\r\n");
    c.sleep_ms(20);
    c.chunk("data: [DONE]\n\n");
    c.end_chunked("X-Trailer: t\r\n");
  });
  auto spy = std::make_shared<test::RecorderSpy>();
  auto spec = spec_for(server, "/sse");
  spec.recording = test::spy_handle(spy);
  auto r = open(spec, core::TimeoutConfiguration{10'000, 5'000, 5'000});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*r.headers.find("content-type"), "text/event-stream");
  {
    transport::SseDecoder decoder(std::move(r.stream));
    std::vector<std::string> data;
    for (;;) {
      auto item = transport::block_on(decoder.next());
      if (auto* e = std::get_if<transport::SseEvent>(&item)) {
        data.push_back(e->data);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<transport::SseEnd>(item));
      break;
    }
    EXPECT_EQ(data, (std::vector<std::string>{"{\"i\":1}", "{\"i\":2}", "[DONE]"}));
  }
  auto pushed = spy->exchanges();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_FALSE(pushed[0].finalized);
  EXPECT_FALSE(pushed[0].response->body);
  auto finals = spy->finals();
  ASSERT_EQ(finals.size(), 1u);  // finalized once, at the end; not again at the drop
  EXPECT_FALSE(finals[0].error);
  EXPECT_EQ(finals[0].response.body, "data: {\"i\":1}\n\ndata: {\"i\":2}\r\n\r\ndata: [DONE]\n\n");
  EXPECT_EQ(finals[0].response.stream_chunks, 3u);
  EXPECT_TRUE(finals[0].response.ttfb_ms);
  EXPECT_EQ(spy->closed(), 1);
}

class StreamByReach : public test::ByReach {};
INSTANTIATE_BY_REACH(StreamByReach);

// Streams read whole and dropped after their first event, one after the
// other, by address and by name; a socket lost to the engine would leave a
// stream waiting for its time limit.
TEST_P(StreamByReach, StreamsReadWholeAndDropped) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    c.start_chunked(200, kSseHead);
    if (r.target == "/endless") {
      for (int i = 0; i < 500 && c.open(); ++i) {
        c.chunk("data: more\n\n");
        c.sleep_ms(10);
      }
      c.close();
      return;
    }
    c.chunk("data: 1\n\n");
    c.chunk("data: 2\n\n");
    c.end_chunked();
  });
  const core::TimeoutConfiguration limits{5'000, 2'000, 2'000};
  for (int round = 0; round < 3; ++round) {
    auto whole = open(spec_for(server, "/whole", GetParam()), limits);
    auto d = drain(whole.stream);
    ASSERT_FALSE(d.error) << d.error->display();
    std::string body;
    for (const auto& c : d.chunks) body += c;
    EXPECT_EQ(body, "data: 1\n\ndata: 2\n\n");

    auto dropped = open(spec_for(server, "/endless", GetParam()), limits);
    auto item = transport::block_on(dropped.stream.next());
    ASSERT_TRUE(std::holds_alternative<std::string>(item));
  }
}

TEST(StreamRequest, OpenLimits) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.target == "/nohead") c.sleep_ms(800);
    c.start_chunked(200, kSseHead);
    c.sleep_ms(800);
    c.end_chunked();
  });
  EXPECT_EQ(stream_open_error(spec_for(server, "/x"), core::TimeoutConfiguration{0, std::nullopt, std::nullopt}),
            "request timed out: total timeout");
  EXPECT_EQ(server.request_count(), 0u);
  // Only a first-chunk limit still bounds a service that never answers.
  EXPECT_EQ(stream_open_error(spec_for(server, "/nohead"), core::TimeoutConfiguration{std::nullopt, 150, std::nullopt}),
            "request timed out: first chunk timeout");
  EXPECT_EQ(stream_open_error(spec_for(server, "/nohead"), core::TimeoutConfiguration{150, 10'000, std::nullopt}),
            "request timed out: total timeout after 150ms");
}

TEST(StreamRequest, BodyDeadlines) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    c.start_chunked(200, kSseHead);
    if (r.target == "/one") {
      c.chunk("data: 1\n\n");
      c.sleep_ms(600);
    } else {
      c.sleep_ms(600);
    }
    c.end_chunked();
  });
  struct Case {
    std::string path;
    core::TimeoutConfiguration limits;
    std::size_t chunks;
    std::string error;
  };
  const std::optional<std::uint64_t> none;
  const Case cases[] = {
      {"/one", {none, none, 150}, 1, "request timed out: chunk idle timeout"},
      {"/silent", {none, 150, none}, 0, "request timed out: first chunk timeout"},
      {"/silent", {150, 150, none}, 0, "request timed out: first chunk timeout"},
      {"/silent", {150, 300, none}, 0, "request timed out: total timeout"},
      {"/one", {150, none, 10'000}, 1, "request timed out: total timeout"},
      {"/silent", {none, none, 0}, 0, ""},  // the idle limit starts at the first chunk
  };
  for (const auto& c : cases) {
    auto spy = std::make_shared<test::RecorderSpy>();
    auto spec = spec_for(server, c.path);
    spec.recording = test::spy_handle(spy);
    {
      auto r = open(spec, c.limits);
      auto d = drain(r.stream);
      EXPECT_EQ(d.chunks.size(), c.chunks) << c.error;
      EXPECT_EQ(d.error ? d.error->display() : "", c.error);
      // Timed-out streams are completed only when dropped.
      if (d.error) {
        EXPECT_TRUE(spy->finals().empty());
      }
    }
    auto finals = spy->finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].error, c.error.empty() ? std::nullopt : std::optional<std::string>("abandoned"));
  }
}

TEST(StreamRequest, ASlowConsumerMissesTheIdleLimitEvenWithDataWaiting) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, kSseHead);
    c.chunk("data: 1\n\n");
    c.chunk("data: 2\n\n");
    c.sleep_ms(300);
    c.end_chunked();
  });
  auto r = open(spec_for(server, "/"), core::TimeoutConfiguration{std::nullopt, std::nullopt, 100});
  auto first = transport::block_on(r.stream.next());
  EXPECT_TRUE(std::holds_alternative<std::string>(first));
  std::this_thread::sleep_for(200ms);
  auto second = transport::block_on(r.stream.next());
  ASSERT_TRUE(std::holds_alternative<core::CoreError>(second));
  EXPECT_EQ(std::get<core::CoreError>(second).display(), "request timed out: chunk idle timeout");
}

TEST(StreamRequest, CancellationWakesTheReader) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, kSseHead);
    c.sleep_ms(1000);
    c.end_chunked();
  });
  auto spec = spec_for(server, "/");
  core::CancelSignal signal;
  spec.cancel = signal;
  auto r = open(spec);  // no limits, but a signal
  std::thread firer([&] {
    std::this_thread::sleep_for(100ms);
    signal.fire();
  });
  auto start = std::chrono::steady_clock::now();
  auto d = drain(r.stream);
  firer.join();
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->kind(), core::CoreErrorKind::Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
}

TEST(StreamRequest, BodyFailureCarriesTheRequestId) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, {{"Request-Id", "fallback"}, {"X-Request-Id", "rid"}});
    for (int i = 0; i < 3; ++i) {
      c.chunk("data: x\n\n");
      c.sleep_ms(20);
    }
    c.close(/*reset=*/true);
  });
  auto spy = std::make_shared<test::RecorderSpy>();
  auto spec = spec_for(server, "/");
  spec.recording = test::spy_handle(spy);
  auto r = open(spec);
  auto d = drain(r.stream);
  EXPECT_EQ(d.chunks.size(), 3u);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->kind(), core::CoreErrorKind::ApiCall);
  EXPECT_TRUE(d.error->api()->is_retryable);
  EXPECT_EQ(d.error->api()->request_id, "rid");
  auto finals = spy->finals();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].error, d.error->display());
  EXPECT_EQ(finals[0].response.stream_chunks, 3u);
}

TEST(StreamRequest, LargeBodiesSurviveASlowReader) {
  // Far more than the reader buffers, so the transfer pauses and resumes.
  std::string piece(64 * 1024, 'a');
  for (std::size_t i = 0; i < piece.size(); i += 97) piece[i] = static_cast<char>('b' + i % 20);
  const int pieces = 128;
  test::HttpTestServer server([&](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, {});
    for (int i = 0; i < pieces; ++i) c.chunk(piece);
    c.end_chunked();
  });
  auto spy = std::make_shared<test::RecorderSpy>();
  auto spec = spec_for(server, "/");
  spec.recording = test::spy_handle(spy);
  auto r = open(spec);
  std::string got;
  std::size_t n = 0;
  for (;;) {
    auto item = transport::block_on(r.stream.next());
    auto* c = std::get_if<std::string>(&item);
    if (!c) {
      ASSERT_TRUE(std::holds_alternative<transport::StreamEnd>(item));
      break;
    }
    got += *c;
    if (++n % 64 == 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(got.size(), piece.size() * pieces);
  for (int i = 0; i < pieces; ++i) ASSERT_EQ(got.compare(i * piece.size(), piece.size(), piece), 0) << i;
  auto finals = spy->finals();
  ASSERT_EQ(finals.size(), 1u);
  const auto& body = *finals[0].response.body;
  EXPECT_EQ(body.size(), 1'048'576 + std::string("\xE2\x80\xA6(truncated)").size());
  EXPECT_TRUE(body.ends_with("\xE2\x80\xA6(truncated)"));
}
