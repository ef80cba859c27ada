// Cost of one request on a kept-alive connection to a local server: a bare
// curl easy-handle loop against the transport's JSON road, looped inside one
// task on the runtime and, as a Python call would see it, once per block_on.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "support/error_paths.hpp"
#include "support/http_test_server.hpp"
#include "transport/json_request.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;

namespace {

test::HttpTestServer& server() {
  static auto* s = new test::HttpTestServer([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "application/json"}}, R"({"ok":true})");
  });
  return *s;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void BM_BareCurlEasyLoop(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  const auto url = server().url("/v1/chat");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, R"({"model":"m"})");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  for (auto _ : state) {
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_BareCurlEasyLoop)->Unit(benchmark::kMicrosecond);

transport::HttpRequestSpec request() {
  transport::HttpRequestSpec spec;
  spec.method = transport::HttpMethod::Post;
  spec.url = server().url("/v1/chat");
  spec.body = transport::JsonBody{core::Json{{"model", "m"}}};
  return spec;
}

void BM_TransportInTask(benchmark::State& state) {
  constexpr int kBatch = 100;
  for (auto _ : state) {
    transport::block_on([]() -> boost::asio::awaitable<void> {
      for (int i = 0; i < kBatch; ++i) {
        auto r = co_await transport::send_and_read_response(request(), {}, test::kNestedErrorPaths);
        benchmark::DoNotOptimize(r);
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["us_per_request"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransportInTask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransportBlockOn(benchmark::State& state) {
  for (auto _ : state) {
    auto r = transport::block_on(transport::send_and_read_response(request(), {}, test::kNestedErrorPaths));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TransportBlockOn)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

namespace {

// The floor under BM_TransportBlockOn: handing a task to the runtime and
// waiting for it from outside.
void BM_BlockOnNothing(benchmark::State& state) {
  for (auto _ : state) {
    transport::block_on([]() -> boost::asio::awaitable<void> { co_return; }());
  }
}
BENCHMARK(BM_BlockOnNothing)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
