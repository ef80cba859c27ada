// The stream readers side by side: parts per second for a 1,000-event
// stream of text deltas served on loopback, OpenAI chunks, Anthropic events
// and Gemini chunks of the same text, so the per-event cost of each reader
// compares (wall time: the readers run on the runtime's thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "providers/anthropic/model.hpp"
#include "providers/google/model.hpp"
#include "providers/openai/model.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;

namespace {

constexpr int kEvents = 1000;

std::string openai_body() {
  std::string body;
  for (int i = 0; i < kEvents; ++i)
    body += R"(data: {"id":"c1","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o","choices":[{"index":0,"delta":{"content":"word "},"finish_reason":null}]})"
            "\n\n";
  body += R"(data: {"id":"c1","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
          "\n\ndata: [DONE]\n\n";
  return body;
}

std::string anthropic_body() {
  std::string body =
      "event: message_start\ndata: "
      R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-x","content":[],"usage":{"input_tokens":10,"output_tokens":1}}})"
      "\n\nevent: content_block_start\ndata: "
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
      "\n\n";
  for (int i = 0; i < kEvents; ++i)
    body += "event: content_block_delta\ndata: "
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"word "}})"
            "\n\n";
  body += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
          "event: message_delta\ndata: "
          R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1000}})"
          "\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return body;
}

// As the service sends them: each chunk a candidate with one text part.
std::string gemini_body() {
  std::string body;
  for (int i = 0; i < kEvents; ++i)
    body += R"(data: {"candidates": [{"content": {"parts": [{"text": "word "}],"role": "model"},"index": 0}],"usageMetadata": {"promptTokenCount": 10,"candidatesTokenCount": 1,"totalTokenCount": 11},"modelVersion": "gemini-2.5-flash","responseId": "resp_1"})"
            "\r\n\r\n";
  body += R"(data: {"candidates": [{"content": {"parts": [{"text": ""}],"role": "model"},"finishReason": "STOP","index": 0}],"usageMetadata": {"promptTokenCount": 10,"candidatesTokenCount": 1000,"totalTokenCount": 1010},"modelVersion": "gemini-2.5-flash","responseId": "resp_1"})"
          "\r\n\r\n";
  return body;
}

boost::asio::awaitable<std::size_t> count_parts(core::PartStream& stream) {
  std::size_t n = 0;
  while (auto item = co_await stream.next()) {
    benchmark::DoNotOptimize(item);
    ++n;
  }
  co_return n;
}

void run(benchmark::State& state, const core::LanguageModelV4& model) {
  const auto options = test::user_says("hi");
  std::size_t parts = 0;
  for (auto _ : state) {
    auto result = transport::block_on(model.do_stream(options));
    parts += transport::block_on(count_parts(*result.stream));
  }
  state.counters["parts"] = benchmark::Counter(static_cast<double>(parts), benchmark::Counter::kIsRate);
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kEvents), benchmark::Counter::kIsRate);
}

test::Handler serve(std::string body) {
  return [body = std::move(body)](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}}, body);
  };
}

void BM_OpenAIStreamReader(benchmark::State& state) {
  test::HttpTestServer server(serve(openai_body()));
  const auto config = providers::openai::openai_compat_config_with_base_url(
      providers::openai::openai_compat_config_new("k"), server.url("/v1"));
  run(state, *providers::openai::openai_chat_model(config, "gpt-4o"));
}
BENCHMARK(BM_OpenAIStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnthropicStreamReader(benchmark::State& state) {
  test::HttpTestServer server(serve(anthropic_body()));
  const auto settings = providers::anthropic::anthropic_settings_with_base_url(
      providers::anthropic::anthropic_settings_new("k"), server.url(""));
  run(state, *providers::anthropic::anthropic_messages_model(settings, "claude-sonnet-4-5"));
}
BENCHMARK(BM_AnthropicStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeminiStreamReader(benchmark::State& state) {
  test::HttpTestServer server(serve(gemini_body()));
  const auto settings =
      providers::google::google_settings_with_base_url(providers::google::google_settings_new("k"), server.url("/v1beta"));
  run(state, *providers::google::new_google_language_model(settings, "gemini-2.5-flash"));
}
BENCHMARK(BM_GeminiStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
