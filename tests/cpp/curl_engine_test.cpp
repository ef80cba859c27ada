// The curl engine, its easy handles and its transfers, driven directly on a
// caller's loop against a local server: a pooled handle carries nothing of
// one request into the next, a streamed body arrives whole through the
// transfer's flow control, failures say why and whether trying again can
// help, and a transfer stopped part way gives up its connection.
#include "transport/curl_engine.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/http_test_server.hpp"
#include "transport/caller_loop.hpp"
#include "transport/easy_handle.hpp"
#include "transport/http_client.hpp"
#include "transport/request_building.hpp"

namespace drelvo::transport {
namespace {

namespace asio = boost::asio;

struct Exchange {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> failure;
  bool final = false;
};

const HttpClient& direct_client() {
  static const HttpClient client{HttpClient::Settings{}};
  return client;
}

PreparedRequest request_to(std::string url, HttpMethod method = HttpMethod::Get, std::optional<std::string> body = {},
                           core::HeaderList headers = {}) {
  HttpRequestSpec spec;
  spec.url = std::move(url);
  spec.method = method;
  spec.headers = std::move(headers);
  if (body) spec.body = BytesBody{std::move(*body), "text/plain"};
  return build_http_request(direct_client(), spec);
}

// Runs `body` on `loop` from the calling thread until it ends.
void drive(CallerLoop& loop, std::function<asio::awaitable<void>()> body) {
  bool done = false;
  std::exception_ptr failed;
  asio::co_spawn(loop.executor(), std::move(body), [&](std::exception_ptr e) {
    failed = e;
    done = true;
    loop.stop();
  });
  ASSERT_TRUE(loop.run(done, Clock::now() + std::chrono::seconds(20)));
  if (failed) std::rethrow_exception(failed);
}

// One transfer on the loop's engine, its body read a chunk at a time (or
// collected inside the transfer), with a pause after each chunk when
// `slow_reader`.
asio::awaitable<Exchange> exchange(CurlEngine& engine, PreparedRequest request, TransferOptions options = {},
                                   bool slow_reader = false) {
  Exchange out;
  const auto wakeup = make_wakeup();
  auto t = make_transfer(request, options, engine);
  TransferHandle handle(t);
  engine.start(t);
  while (!t->poll_head(wakeup)) co_await wakeup->wait();
  if (t->has_head()) out.status = t->status();
  if (options.collect_success_body) {
    while (!t->poll_finished(wakeup)) co_await wakeup->wait();
    out.body = t->take_body();
  } else {
    for (;;) {
      auto chunk = t->poll_chunk(wakeup);
      if (!chunk) {
        co_await wakeup->wait();
        continue;
      }
      if (!chunk->bytes) break;
      out.body += *chunk->bytes;
      if (slow_reader) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
  while (!t->poll_finished(wakeup)) co_await wakeup->wait();
  out.failure = t->failure();
  out.final = t->failure_is_final();
  co_return out;
}

// Whatever the request was, the server says what it received.
test::Handler echo() {
  return [](const test::ReceivedRequest& r, test::ServerConnection& c) {
    std::string said = r.method + " " + r.target + " [" + r.body + "]";
    for (const char* name : {"content-type", "content-length", "x-once"})
      if (r.header_count(name)) said += std::string(" ") + name + "=" + r.header(name);
    c.respond(200, {}, said);
  };
}

// A handle reused for one URL is set up anew from what it last sent: no
// body, method or header of an earlier request reaches a later one, and
// they all share one connection.
TEST(CurlEngine, ARequestTakesNothingFromTheHandlesLastOne) {
  test::HttpTestServer server(echo());
  auto loop = lease_caller_loop();
  const std::string url = server.url("/same");
  struct Step {
    PreparedRequest request;
    const char* said;
  };
  std::vector<Step> steps;
  steps.push_back({request_to(url, HttpMethod::Post, "first", {{"X-Once", "1"}}),
                   "POST /same [first] content-type=text/plain content-length=5 x-once=1"});
  steps.push_back({request_to(url), "GET /same []"});
  steps.push_back({request_to(url, HttpMethod::Put), "PUT /same []"});
  steps.push_back(
      {request_to(url, HttpMethod::Delete, "gone"), "DELETE /same [gone] content-type=text/plain content-length=4"});
  steps.push_back({request_to(url, HttpMethod::Post), "POST /same [] content-length=0"});
  steps.push_back({request_to(url), "GET /same []"});
  drive(*loop, [&]() -> asio::awaitable<void> {
    for (auto& step : steps) {
      const Exchange e = co_await exchange(loop->engine(), step.request);
      EXPECT_EQ(e.status, 200);
      EXPECT_EQ(e.body, step.said);
      EXPECT_FALSE(e.failure) << *e.failure;
    }
  });
  EXPECT_EQ(server.connection_count(), 1u);
}

// A streamed body larger than the transfer holds arrives whole and in
// order through pauses and resumptions; a collected one stops at its limit.
TEST(CurlEngine, StreamedBodiesArriveWholeCollectedOnesStopAtTheirLimit) {
  std::string big;
  for (int i = 0; big.size() < 200 * 1024; ++i) big += std::to_string(i) + ",";
  test::HttpTestServer server([&](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, {});
    for (std::size_t at = 0; at < big.size(); at += 7000) c.chunk(std::string_view(big).substr(at, 7000));
    c.end_chunked();
  });
  auto loop = lease_caller_loop();
  drive(*loop, [&]() -> asio::awaitable<void> {
    const Exchange slow = co_await exchange(loop->engine(), request_to(server.url("/s")), {}, true);
    EXPECT_EQ(slow.body, big);
    EXPECT_FALSE(slow.failure);
    TransferOptions whole;
    whole.collect_success_body = true;
    const Exchange collected = co_await exchange(loop->engine(), request_to(server.url("/c")), whole);
    EXPECT_EQ(collected.body, big);
    whole.max_collected_body = 64 * 1024;
    const Exchange capped = co_await exchange(loop->engine(), request_to(server.url("/c")), whole);
    EXPECT_EQ(capped.failure, "response body exceeds the limit of 65536 bytes");
    EXPECT_TRUE(capped.final);
  });
}

TEST(CurlEngine, FailuresSayWhyAndWhetherAnotherTryCanHelp) {
  auto loop = lease_caller_loop();
  int closed_port = 0;
  {
    test::HttpTestServer gone([](const test::ReceivedRequest&, test::ServerConnection&) {});
    closed_port = gone.port();
  }
  drive(*loop, [&]() -> asio::awaitable<void> {
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    const Exchange refused = co_await exchange(loop->engine(), request_to(closed));
    EXPECT_EQ(refused.status, 0);
    // curl's reason for the code leads; its wording changes between releases.
    EXPECT_TRUE(refused.failure && refused.failure->starts_with(curl_easy_strerror(CURLE_COULDNT_CONNECT)))
        << refused.failure.value_or("");
    EXPECT_FALSE(refused.final);
    // Text the URL parser refused goes to curl as it is, and curl refuses it too.
    const PreparedRequest bad = request_to("http://127.0.0.1:99999/");
    EXPECT_FALSE(bad.url_parts());
    const Exchange malformed = co_await exchange(loop->engine(), bad);
    EXPECT_TRUE(malformed.failure && malformed.failure->starts_with(curl_easy_strerror(CURLE_URL_MALFORMAT)))
        << malformed.failure.value_or("");
    EXPECT_TRUE(malformed.final);
  });
}

// A transfer dropped before its body ends closes its connection, which is
// never handed to a later request.
TEST(CurlEngine, AStoppedTransferGivesUpItsConnection) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.target == "/endless") {
      c.start_chunked(200, {});
      for (int i = 0; i < 500 && c.open(); ++i) {
        c.chunk("tick\n");
        c.sleep_ms(10);
      }
      return;
    }
    c.respond(200, {}, "done");
  });
  auto loop = lease_caller_loop();
  drive(*loop, [&]() -> asio::awaitable<void> {
    {
      const auto wakeup = make_wakeup();
      auto t = make_transfer(request_to(server.url("/endless")), {}, loop->engine());
      TransferHandle handle(t);
      loop->engine().start(t);
      std::optional<Transfer::Chunk> chunk;
      while (!(chunk = t->poll_chunk(wakeup))) co_await wakeup->wait();
      EXPECT_EQ(chunk->bytes.value_or(""), "tick\n");
    }
    const Exchange next = co_await exchange(loop->engine(), request_to(server.url("/after")));
    EXPECT_EQ(next.body, "done");
  });
  EXPECT_EQ(server.connection_count(), 2u);
}

// Spare handles: one last used for the URL first, else the newest; the
// oldest goes when the pool is full.
TEST(EasyHandles, ThePoolPrefersTheHandleOfTheSameUrl) {
  EasyHandlePool pool;
  const SocketCallbacks sockets;
  std::vector<EasyHandle*> made;
  for (const char* url : {"http://a/", "http://b/", "http://c/"}) {
    auto handle = pool.take(url, sockets);
    handle->url = url;
    made.push_back(handle.get());
    pool.give_back(std::move(handle), 2);
  }
  // Each take above found the one spare and reused it.
  EXPECT_EQ(made[0], made[1]);
  auto first = pool.take("http://x/", sockets);
  auto second = pool.take("http://x/", sockets);
  first->url = "http://a/";
  second->url = "http://b/";
  EasyHandle* const a = first.get();
  EasyHandle* const b = second.get();
  pool.give_back(std::move(first), 2);
  pool.give_back(std::move(second), 2);
  EXPECT_EQ(pool.take("http://a/", sockets).get(), a);
  pool.give_back(pool.take("http://b/", sockets), 2);
  EXPECT_EQ(pool.take("http://z/", sockets).get(), b);
}

}  // namespace
}  // namespace drelvo::transport
