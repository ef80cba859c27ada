/*
 * Sends real requests to a local test server through the retry loop, and checks the result
 * together with what was logged and recorded. The first half waits with `block_on` while the
 * runtime drives the transfer. The second half leases a caller loop and drives it on the test's
 * own thread. Both use one shared client, so connections can be kept between calls. Handlers run
 * apart from the test's thread, which is why the state they share with it is atomic. Time bounds
 * are chosen so that a wait which is not cut short fails the test.
 */
#include "transport/send_with_retries.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/model/core_error.hpp"
#include "support/error_paths.hpp"
#include "support/by_reach.hpp"
#include "support/http_test_server.hpp"
#include "support/recorder_spy.hpp"
#include "transport/caller_loop.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/logging.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace std::chrono_literals;
using transport::HttpRequestSpec;

namespace {

const transport::HttpClient& send_client() {
  // Built on first use and kept until the process ends, so the returned reference stays valid and
  // the tests share one client.
  static auto built = transport::build_shared_http_client(10, 30, 20, 10'000, 30'000, transport::ProxyConfig{});
  return *built.client;
}

// `retries` counts the attempts after the first, so the default of 2 allows three requests. The
// base delay of 10 ms keeps the back-offs short.
transport::RetryPolicy policy(std::uint32_t retries = 2) {
  return transport::RetryPolicy{std::chrono::milliseconds(10), retries, 2};
}

// One of `response` and `error` is set after a run. The log and the exchanges are filled either
// way.
struct Run {
  std::optional<transport::AttemptResponse> response;
  std::optional<core::CoreError> error;
  std::string log;
  std::vector<core::HttpExchange> exchanges;
};

// Sends through the loop with trace logging on, capturing what it logs.
Run send_run(HttpRequestSpec spec, transport::RetryPolicy p = policy(), transport::WaitSettings waits = {}) {
  // Keeps colour codes out of the log, which would split the texts that the tests count.
  setenv("NO_COLOR", "1", 1);
  transport::init_logging_with_level("trace");
  auto spy = std::make_shared<test::RecorderSpy>();
  // Replaces whatever recorder the caller's spec had; the spec is a copy, so the caller's own
  // stays as it was.
  spec.recording = test::spy_handle(spy);
  Run out;
  testing::internal::CaptureStderr();
  try {
    // The lambda captures nothing and takes its arguments by value, so they live in the
    // coroutine's frame for as long as the send is suspended.
    out.response = transport::block_on(
        [](HttpRequestSpec s, transport::RetryPolicy pol,
           transport::WaitSettings w) -> boost::asio::awaitable<transport::AttemptResponse> {
          co_return co_await transport::send_with_retries(send_client(), s, pol, test::kNestedErrorPaths, std::move(w));
        }(spec, p, std::move(waits)));
  } catch (const core::CoreError& e) {
    // The error is kept instead of passed on, so that the capture of stderr is ended below and the
    // log of a failed call can be examined too.
    out.error = e;
  }
  out.log = testing::internal::GetCapturedStderr();
  out.exchanges = spy->exchanges();
  return out;
}

HttpRequestSpec send_get(const std::string& url) {
  HttpRequestSpec spec;
  spec.url = url;
  return spec;
}

// Fires `signal` from another thread 100 ms after the server has set `got`.
std::thread fire_after_request(const std::atomic<bool>& got, core::CancelSignal signal) {
  // The flag is taken by reference and must outlive the thread, so callers join it before leaving.
  // The signal is copied, and firing the copy cancels the original as well.
  return std::thread([&got, signal] {
    while (!got) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    signal.fire();
  });
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search moves on by one character, so overlapping matches count as well.
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Answers 503 to every request, one second late on "/slow"; `got` notes
// that a request arrived.
test::Handler slow_or_unavailable(std::atomic<bool>& got) {
  return [&got](const test::ReceivedRequest& r, test::ServerConnection& c) {
    // Set before the sleep, so a waiting test learns of the request while its answer is still
    // outstanding.
    got = true;
    if (r.target == "/slow") c.sleep_ms(1000);
    c.respond(503, {}, "");
  };
}

}  // namespace

TEST(SendWithRetries, RetriesUntilTheLastAttempt) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) { c.respond(503, {}, "busy"); });
  auto r = send_run(send_get(server.url("/x?key=secret")));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->api()->status_code, 503);
  // The first attempt and two retries.
  EXPECT_EQ(server.request_count(), 3u);
  ASSERT_EQ(r.exchanges.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Records number the attempts from 0, while the retry lines below count the retries from 1.
    EXPECT_EQ(r.exchanges[i].attempt, i);
    EXPECT_EQ(r.exchanges[i].response->body, "busy");
  }
  EXPECT_EQ(count(r.log, " retry attempt=1 max_retries=2 status=503 delay_ms="), 1) << r.log;
  EXPECT_EQ(count(r.log, " retry attempt=2 max_retries=2 status=503 delay_ms="), 1) << r.log;
  EXPECT_EQ(count(r.log, "reason=api_call"), 3);
  EXPECT_EQ(count(r.log, " failed status=503 attempts=3 reason=api_call"), 1);
  // The last request, its response and "failed".
  EXPECT_EQ(count(r.log, "http_request{method=get host=127.0.0.1 attempt=2}:"), 3);
  // The logged URL has no query.
  EXPECT_EQ(count(r.log, "key=secret"), 0) << r.log;
  EXPECT_EQ(count(r.log, " request method=get url=http://127.0.0.1:"), 3);
}

// The process-wide engine's calls, as the runtime makes them, by address and
// by name.
class SendWithRetriesByReach : public test::ByReach {};
INSTANTIATE_BY_REACH(SendWithRetriesByReach);

TEST_P(SendWithRetriesByReach, SuccessAfterRetryAndNoRetryFor400) {
  std::atomic<int> n{0};
  test::HttpTestServer server([&](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.target == "/bad") return c.respond(400, {{"X-Request-Id", "rid-7"}}, R"({"error":{"message":"no"}})");
    // The first request to this path gets 503 and later ones 200, so exactly one retry is needed.
    c.respond(n++ == 0 ? 503 : 200, {}, "");
  });
  // A socket lost to the engine would hang until this limit.
  transport::WaitSettings waits;
  waits.overall_timeout_ms = 5000;
  auto ok = send_run(send_get(server.url("/flaky", GetParam())), policy(), waits);
  ASSERT_TRUE(ok.response) << ok.error->display();
  // Attempts count from 0, so this is the second.
  EXPECT_EQ(ok.response->attempt, 1u);
  EXPECT_EQ(count(ok.log, " retry "), 1);

  auto bad = send_run(send_get(server.url("/bad", GetParam())), policy(), waits);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->api()->request_id, "rid-7");
  EXPECT_EQ(bad.error->api()->message, "no");
  // A 400 is final at its first answer: the response is logged, but neither a retry nor a "failed"
  // line follows.
  EXPECT_EQ(count(bad.log, " response status=400"), 1);
  EXPECT_EQ(count(bad.log, " retry "), 0);
  EXPECT_EQ(count(bad.log, " failed "), 0);
}

TEST(SendWithRetries, RequestIdsAndRetryHints) {
  // X-Request-Id wins over Request-Id whatever their order. If its value is unreadable the id
  // stays unset and the other header is not tried. Wait hints are taken from a 429 alone: the 503
  // with the same header yields none. A millisecond value of -5 hides the usable seconds header,
  // and being negative it is then dropped.
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> request_id;
    std::optional<std::uint64_t> retry_after_ms;
  };
  const std::vector<Case> cases = {
      {400, {{"Request-Id", "r2"}}, "r2", std::nullopt},
      {400, {{"Request-Id", "r2"}, {"X-Request-Id", "x1"}}, "x1", std::nullopt},
      {400, {{"X-Request-Id", "bad\x80"}, {"Request-Id", "r2"}}, std::nullopt, std::nullopt},
      {400, {{"x-amzn-RequestId", "a1"}}, "a1", std::nullopt},
      {429, {{"Retry-After-Ms", "1500"}}, std::nullopt, 1500},
      {429, {{"Retry-After", "2"}}, std::nullopt, 2000},
      {429, {{"Retry-After-Ms", "-5"}, {"Retry-After", "3"}}, std::nullopt, std::nullopt},
      {503, {{"Retry-After-Ms", "1500"}}, std::nullopt, std::nullopt},
  };
  // Tells the handler which case to answer. It changes between calls, when no request is under
  // way.
  std::atomic<std::size_t> which{0};
  test::HttpTestServer server([&](const test::ReceivedRequest&, test::ServerConnection& c) {
    const auto& k = cases[which];
    c.respond(k.status, k.headers, "");
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    which = i;
    // With no retries each case is one request, and the hinted wait is never slept through.
    auto r = send_run(send_get(server.url()), policy(0));
    ASSERT_TRUE(r.error) << i;
    EXPECT_EQ(r.error->api()->request_id, cases[i].request_id) << i;
    EXPECT_EQ(r.error->api()->retry_after_ms, cases[i].retry_after_ms) << i;
  }
}

TEST(SendWithRetries, TransportFailures) {
  // Nothing listens on this port.
  auto closed_port = test::free_loopback_port();
  auto r = send_run(send_get("http://127.0.0.1:" + std::to_string(closed_port) + "/"), policy(1));
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->api()->is_retryable);
  // With no answer there is no status. The log shows this as 0, while the error leaves the field
  // empty.
  EXPECT_FALSE(r.error->api()->status_code);
  EXPECT_EQ(count(r.log, " retry attempt=1 max_retries=1 status=0 "), 1) << r.log;
  ASSERT_EQ(r.exchanges.size(), 2u);
  EXPECT_FALSE(r.exchanges[0].response);

  // 503 first, then a connection cut before any response: "failed" shows 503.
  std::atomic<int> n{0};
  test::HttpTestServer server([&](const test::ReceivedRequest&, test::ServerConnection& c) {
    if (n++ == 0) return c.respond(503, {}, "");
    c.close();
  });
  auto cut = send_run(send_get(server.url()), policy(1));
  ASSERT_TRUE(cut.error);
  // The error describes the last attempt, which got no answer, while the log line keeps the last
  // status seen.
  EXPECT_FALSE(cut.error->api()->status_code);
  EXPECT_EQ(count(cut.log, " failed status=503 attempts=2 reason=api_call"), 1) << cut.log;
}

// The client's own limit on an attempt is a time limit like any other: the
// timeout kind, retried like a network failure.
TEST(SendWithRetries, TheClientsAttemptLimitIsATimeout) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    // Longer than the limit of 100 ms, so both the first attempt and its retry run out of time.
    std::this_thread::sleep_for(400ms);
    c.respond(200, {}, "late");
  });
  transport::WaitSettings waits;
  waits.overall_timeout_ms = 100;
  auto r = send_run(send_get(server.url()), policy(1), waits);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind(), core::CoreErrorKind::Timeout);
  EXPECT_TRUE(r.error->display().starts_with(std::string("request timed out: ") +
                                              curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))) << r.error->display();
  EXPECT_EQ(count(r.log, " retry attempt=1 max_retries=1 status=0 delay_ms="), 1) << r.log;
  EXPECT_EQ(count(r.log, " failed status=0 attempts=2 reason=timeout"), 1) << r.log;
  EXPECT_EQ(r.exchanges.size(), 2u);
}

// Failures that the same request would meet again end the call at once.
TEST(SendWithRetries, DeterministicTransportFailuresAreNotRetried) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    // Each redirect adds an "x" to the path, so the chain never ends and never visits the same URL
    // twice.
    if (r.target.starts_with("/loop")) return c.respond(302, {{"Location", r.target + "x"}}, "");
    c.respond(301, {{"Location", "ftp://127.0.0.1/file"}}, "");
  });
  struct Case {
    std::string url;
    // Requests the server sees for the whole call. The loop makes 11, the first and the ten
    // redirects followed. It is 0 where the URL is refused before connecting.
    std::size_t requests;
    std::string message;
  };
  const Case cases[] = {
      {server.url("/loop"), 11, "too many redirects: more than 10 in a row"},
      {server.url("/to-ftp"), 1, "redirect to an unsupported scheme refused"},
      // curl's reasons for the codes, whose detail differs between releases.
      {"http://[::1/v1/chat/completions", 0, curl_easy_strerror(CURLE_URL_MALFORMAT)},
      {"ftp://127.0.0.1/v1/chat/completions", 0, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)},
  };
  // The server's count runs on over all cases, so each one is measured from where the last ended.
  std::size_t before = 0;
  for (const auto& c : cases) {
    auto r = send_run(send_get(c.url), policy(3));
    ASSERT_TRUE(r.error) << c.url;
    ASSERT_TRUE(r.error->api()) << c.url;
    EXPECT_FALSE(r.error->api()->is_retryable) << c.url;
    EXPECT_TRUE(r.error->api()->message.starts_with(c.message)) << r.error->api()->message;
    EXPECT_EQ(server.request_count() - before, c.requests) << c.url;
    before = server.request_count();
    // The policy would allow three retries, so a single record shows that none was made. Redirects
    // belong to their attempt: the 11 requests of the loop are one exchange.
    EXPECT_EQ(r.exchanges.size(), 1u) << c.url;
    EXPECT_EQ(count(r.log, " retry "), 0) << r.log;
    EXPECT_EQ(count(r.log, " failed "), 1) << r.log;
  }
  // curl would cut the URL at the NUL; it is refused before any attempt.
  auto r = send_run(send_get(server.url("/v1") + std::string(1, '\0') + "@elsewhere/"), policy(3));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind(), core::CoreErrorKind::InvalidArgument);
  EXPECT_EQ(server.request_count(), before);
}

TEST(SendWithRetries, ErrorBodyIsCappedAtACharacterBoundary) {
  // The cap is 65536 bytes. A body of exactly that size passes whole, and one byte more is cut.
  // The note added at the end gives the full size, not the size kept.
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string suffix = "\xE2\x80\xA6(truncated, full error body ";
  std::string split(65'535, 'a');
  // A character of two bytes that starts at byte 65536, for 65537 bytes in all. Cutting at the cap
  // would split it, so the cut moves back to 65535.
  split += "\xC3\xA9";
  const std::vector<Case> cases = {
      {std::string(100'000, 'x'), std::string(65'536, 'x') + suffix + "100000 bytes)"},
      {std::string(65'536, 'y'), std::string(65'536, 'y')},
      {std::string(65'537, 'z'), std::string(65'536, 'z') + suffix + "65537 bytes)"},
      {split, std::string(65'535, 'a') + suffix + "65537 bytes)"},
  };
  std::atomic<std::size_t> which{0};
  test::HttpTestServer server(
      [&](const test::ReceivedRequest&, test::ServerConnection& c) { c.respond(400, {}, cases[which].body); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    which = i;
    auto r = send_run(send_get(server.url()), policy(0));
    ASSERT_TRUE(r.error);
    // The bodies are not JSON, so the body itself serves as the message and shows the cap
    // directly.
    EXPECT_EQ(r.error->api()->message, cases[i].expected) << i;
  }
}

TEST(SendWithRetries, Cancellation) {
  std::atomic<bool> got{false};
  test::HttpTestServer server(slow_or_unavailable(got));
  {
    // Fired before the call: one attempt recorded, nothing sent.
    auto spec = send_get(server.url());
    core::CancelSignal s;
    s.fire();
    spec.cancel = s;
    auto r = send_run(spec);
    EXPECT_EQ(r.error->kind(), core::CoreErrorKind::Aborted);
    EXPECT_EQ(server.request_count(), 0u);
    ASSERT_EQ(r.exchanges.size(), 1u);
    // The attempt is recorded although the server saw no request, so a cancelled call still leaves
    // a trace.
    EXPECT_EQ(r.exchanges[0].error, "request aborted");
    EXPECT_EQ(count(r.log, " retry "), 0);
    // Cancelling is the caller's own choice and is not logged as a failure.
    EXPECT_EQ(count(r.log, " failed "), 0);
  }
  for (std::string path : {"/slow", "/backoff"}) {
    // While waiting for the head, and during a long back-off.
    got = false;
    // The flag has just been cleared. Left set from the last round, it would start the 100 ms
    // before the new request arrives.
    auto spec = send_get(server.url(path));
    core::CancelSignal s;
    spec.cancel = s;
    std::thread firer = fire_after_request(got, s);
    auto start = std::chrono::steady_clock::now();
    // A base of 30 s gives the signal room to land within the back-off.
    auto r = send_run(spec, transport::RetryPolicy{std::chrono::seconds(30), 2, 2});
    firer.join();
    EXPECT_EQ(r.error->kind(), core::CoreErrorKind::Aborted) << path;
    // The slow answer takes 1000 ms, so ending within 900 shows that the signal, not the answer,
    // ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << path;
    ASSERT_EQ(r.exchanges.size(), 1u) << path;
    // During the back-off the first attempt is already over, so its record keeps the 503 and only
    // the call's result says aborted.
    EXPECT_EQ(r.exchanges[0].error, path == "/slow" ? "request aborted" : "API call error: HTTP 503");
  }
}

TEST(SendWithRetries, InvalidHeaderFailsWithoutSending) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) { c.respond(200, {}, ""); });
  auto spec = send_get(server.url());
  // The space makes the second name invalid. One bad header stops the whole request, the good one
  // included.
  spec.headers = {{"Good", "1"}, {"bad name", "x"}};
  auto r = send_run(spec);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->display(), "invalid argument: invalid header name: bad name");
  EXPECT_EQ(server.request_count(), 0u);
  ASSERT_EQ(r.exchanges.size(), 1u);
  EXPECT_EQ(r.exchanges[0].error, r.error->display());
  // The refusal counts as one attempt with no status, and it is not retried.
  EXPECT_EQ(count(r.log, " failed status=0 attempts=1 reason=invalid_argument"), 1);
}

TEST(SendWithRetries, BodyPreviewsOnlyForJsonBodies) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) { c.respond(200, {}, ""); });
  // Previews are logged only while this variable is set. It is removed after the three sends so
  // that later tests log as usual.
  setenv("DRELVO_LOG_BODY", "1", 1);
  auto json = send_get(server.url());
  json.method = transport::HttpMethod::Post;
  json.body = transport::JsonBody{core::Json{{"b", 1}, {"api_key", "sk"}, {"a", 2}}};
  auto r = send_run(json);
  // Copied from the first spec, so the body is the sole difference between the requests.
  auto bytes = json;
  bytes.body = transport::BytesBody{"raw", "text/plain"};
  auto r2 = send_run(bytes);
  auto text = json;
  // A body given as ready text must be logged just like the built one: the key's value masked and
  // the members in their order.
  text.body = transport::JsonTextBody{std::make_shared<const std::string>(R"({"b":1,"api_key":"sk","a":2})")};
  auto r3 = send_run(text);
  unsetenv("DRELVO_LOG_BODY");
  EXPECT_EQ(count(r.log, R"( request_body body="{\"b\":1,\"api_key\":\"***\",\"a\":2}")"), 1) << r.log;
  EXPECT_EQ(count(r3.log, R"( request_body body="{\"b\":1,\"api_key\":\"***\",\"a\":2}")"), 1) << r3.log;
  // A body that is not JSON gets no preview line at all.
  EXPECT_EQ(count(r2.log, "request_body"), 0);
}

// The same loop on a leased caller loop driven by the waiting thread, as a
// blocking call runs it.
namespace {

// The outcome of one call. A passed deadline has its own flag because it arrives as an exception
// of its own and not as a `CoreError`.
struct Sent {
  std::uint16_t status = 0;
  std::string body;
  std::optional<core::CoreError> error;
  bool deadline_passed = false;
};

// Sends through the retry loop on a leased caller loop driven by this
// thread, as a blocking call does, and reads the body whole.
HttpRequestSpec with_headers(HttpRequestSpec spec, core::HeaderList headers) {
  // Takes the spec by value and returns it, so a table's headers can be added within the call
  // expression.
  spec.headers = std::move(headers);
  return spec;
}

// Nothing moves until `run` is called: this thread then does the work of the loop until the
// coroutine has ended. Failures are stored in `out` inside the coroutine, so they do not reach the
// completion handler.
Sent send_here(HttpRequestSpec spec, transport::RetryPolicy policy, transport::WaitSettings waits = {}) {
  auto loop = transport::lease_caller_loop();
  Sent out;
  bool done = false;
  auto op = [](HttpRequestSpec s, transport::RetryPolicy p, transport::WaitSettings w,
               Sent& into) -> boost::asio::awaitable<void> {
    try {
      auto r = co_await transport::send_with_retries(send_client(), s, p, test::kNestedErrorPaths, w);
      // Waiting for the body needs its own link to the signal. The pointer is good because `s` is
      // a parameter, kept in the coroutine's frame until the end.
      w.cancel = &s.cancel;
      if (!w.wakeup) w.wakeup = transport::make_wakeup();
      // The send returns once the head is there, so the rest of the body must arrive before it can
      // be taken.
      co_await transport::wait_transfer_finished(*r.response.body.get(), w);
      into.status = r.response.status;
      into.body = r.response.body->take_body();
    } catch (const core::CoreError& e) {
      into.error = e;
    } catch (const transport::DeadlinePassed&) {
      into.deadline_passed = true;
    }
  };
  // `out` and `done` are held by reference. They outlive the coroutine because `run` has no time
  // limit here and comes back only when the work is done.
  boost::asio::co_spawn(loop->executor(), op(std::move(spec), policy, std::move(waits), out),
                        [&](std::exception_ptr) {
                          // Set before the stop, so that `run` finds the work finished when it
                          // wakes.
                          done = true;
                          loop->stop();
                        });
  loop->run(done, std::nullopt);
  return out;
}

}  // namespace

// Blocking calls on a caller loop, by address and by name: a name is looked
// up by curl's resolver, whose own descriptors curl closes behind the
// engine's back, and whose numbers the system then hands to new sockets.
class SendWithRetriesOnCallerLoopByReach : public test::ByReach {};
INSTANTIATE_BY_REACH(SendWithRetriesOnCallerLoopByReach);

// Each call's own headers, URL and limits go out, though the handle, its
// header list and the connection are kept from one call to the next.
TEST_P(SendWithRetriesOnCallerLoopByReach, CallsReuseTheirConnectionAndSendTheirOwnRequest) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    // The answer repeats the path and header that arrived, so anything left over from an earlier
    // call shows in the body.
    c.respond(200, {}, r.target + " " + r.header("x-call"));
  });
  // The rows change one thing at a time: first nothing, then the header, then the path. The row
  // with no headers must answer "/b " with nothing after the space, which shows that the previous
  // header was cleared.
  struct Case {
    std::string path;
    core::HeaderList headers;
    std::string answer;
  };
  const Case cases[] = {
      {"/a", {{"X-Call", "1"}}, "/a 1"},
      {"/a", {{"X-Call", "1"}}, "/a 1"},
      {"/a", {{"X-Call", "2"}}, "/a 2"},
      {"/b", {{"X-Call", "2"}}, "/b 2"},
      {"/b", {}, "/b "},
      {"/a", {{"X-Call", "3"}}, "/a 3"},
  };
  transport::WaitSettings waits;
  waits.overall_timeout_ms = 5000;
  for (const auto& k : cases) {
    auto r = send_here(with_headers(send_get(server.url(k.path, GetParam())), k.headers), policy(0), waits);
    ASSERT_FALSE(r.error) << k.path << ": " << r.error->display();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, k.answer);
  }
  // The kept header list must be replaced, not added to, so the header is there once.
  EXPECT_EQ(server.requests().back().header_count("x-call"), 1u);
  // All six calls went over one connection.
  EXPECT_EQ(server.connection_count(), 1u);
}

// Connections the service closes, after an answer or while idle between
// calls: each call gets a working connection, though the system hands the
// numbers of closed sockets to new ones.
TEST_P(SendWithRetriesOnCallerLoopByReach, ConnectionsClosedBetweenCalls) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.target == "/close-after") {
      // Here the client is told of the close in the answer and can drop the connection itself.
      c.respond(200, {{"Connection", "close"}}, "closed after");
      c.close();
      return;
    }
    if (r.target == "/reset-after") {
      c.respond(200, {}, "reset after");
      // No header announces this one, so the client can learn only from the socket that its kept
      // connection is gone.
      c.close(true);
      return;
    }
    c.respond(200, {}, "kept");
  });
  const std::pair<std::string, std::string> cases[] = {
      {"/kept", "kept"},          {"/close-after", "closed after"}, {"/kept", "kept"},
      {"/reset-after", "reset after"}, {"/kept", "kept"},          {"/close-after", "closed after"},
      {"/close-after", "closed after"}, {"/reset-after", "reset after"}, {"/kept", "kept"},
  };
  // A connection lost to the loop would hang until this limit.
  transport::WaitSettings waits;
  waits.overall_timeout_ms = 5000;
  for (const auto& [path, answer] : cases) {
    // With no retries allowed, the retry loop cannot hide a call that failed on a dead connection.
    auto r = send_here(send_get(server.url(path, GetParam())), policy(0), waits);
    ASSERT_FALSE(r.error) << path << ": " << r.error->display();
    EXPECT_EQ(r.body, answer) << path;
  }
}

// The waits of a driven loop: curl's own time limit, a back-off between
// attempts, the call's deadline.
TEST(SendWithRetriesOnCallerLoop, TimeLimitsBackOffAndDeadline) {
  std::atomic<int> seen{0};
  test::HttpTestServer server([&](const test::ReceivedRequest& r, test::ServerConnection& c) {
    ++seen;
    if (r.target == "/slow") c.sleep_ms(400);
    // Odd requests are turned away with a wait of 30 ms, and even ones succeed.
    if (r.target == "/flaky" && seen % 2 == 1) return c.respond(429, {{"Retry-After-Ms", "30"}}, "");
    c.respond(200, {}, "ok");
  });
  {
    transport::WaitSettings waits;
    waits.overall_timeout_ms = 100;
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(send_get(server.url("/slow")), policy(0), waits);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind(), core::CoreErrorKind::Timeout);
    // The answer would take 400 ms, so a return within 350 shows that the limit of 100 ms ended
    // the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
  }
  {
    // The slow request above was counted too. Starting again from 0 makes the first request here
    // odd, so it is refused and the second succeeds.
    seen = 0;
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(send_get(server.url("/flaky")), policy(2));
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(seen.load(), 2);
    // The server's wait is a floor: jitter can lengthen the 30 ms but not shorten it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  }
  {
    transport::WaitSettings waits;
    // A fixed point in time for the call, unlike the limit above, and passing it is reported
    // through the flag, not as a timeout error.
    waits.deadline = transport::Clock::now() + 100ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(send_get(server.url("/slow")), policy(0), waits);
    EXPECT_TRUE(r.deadline_passed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
  }
}

// A signal fired on another thread ends the driving thread's wait at once,
// while it waits for the head and during a back-off.
TEST(SendWithRetriesOnCallerLoop, CancelledFromAnotherThread) {
  std::atomic<bool> got{false};
  test::HttpTestServer server(slow_or_unavailable(got));
  for (std::string path : {"/slow", "/backoff"}) {
    got = false;
    auto spec = send_get(server.url(path));
    core::CancelSignal s;
    spec.cancel = s;
    std::thread firer = fire_after_request(got, s);
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(spec, transport::RetryPolicy{std::chrono::seconds(30), 2, 2});
    // Joined before the checks: a failed ASSERT leaves the function, and destroying a thread that
    // is still joinable ends the process.
    firer.join();
    ASSERT_TRUE(r.error) << path;
    EXPECT_EQ(r.error->kind(), core::CoreErrorKind::Aborted) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << path;
  }
}

// A run limited in time gives back before the work is done, and the work
// goes on when the loop is run again.
TEST(SendWithRetriesOnCallerLoop, RunUntilReturnsAtItsLimit) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.sleep_ms(150);
    c.respond(200, {}, "late");
  });
  auto loop = transport::lease_caller_loop();
  Sent out;
  bool done = false;
  // The URL is taken by value so that it lives in the coroutine's frame, which outlasts each
  // single run of the loop.
  auto op = [](std::string url, Sent& into) -> boost::asio::awaitable<void> {
    auto r = co_await transport::send_with_retries(send_client(), send_get(url), policy(0), test::kNestedErrorPaths);
    into.status = r.response.status;
  };
  boost::asio::co_spawn(loop->executor(), op(server.url(), out), [&](std::exception_ptr) {
    done = true;
    loop->stop();
  });
  // Counts the runs that came back at their limit with the work still pending.
  int slices = 0;
  while (!loop->run(done, transport::Clock::now() + 20ms)) ++slices;
  EXPECT_EQ(out.status, 200);
  // An answer after 150 ms spans about seven slices of 20 ms. Asking for three leaves room for
  // slow scheduling and still proves that the work carried on over several runs.
  EXPECT_GE(slices, 3);
}
