// The stream readers side by side: parts per second for a 1,000-event
// stream of text deltas served on loopback, OpenAI chunks, Anthropic events,
// Gemini chunks and Bedrock event-stream frames of the same text, so the
// per-event cost of each reader compares (wall time: the readers run on the
// runtime's thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "providers/anthropic/model.hpp"
#include "providers/bedrock/model.hpp"
#include "providers/google/model.hpp"
#include "providers/openai/model.hpp"
#include "support/chat_support.hpp"
#include "support/event_stream_frames.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;

namespace {

// Text deltas in each body. run uses the same number for its events rate, so all four bodies must
// hold exactly this many for the rates to compare.
constexpr int kEvents = 1000;

std::string openai_body() {
  std::string body;
  for (int i = 0; i < kEvents; ++i)
    body += R"(data: {"id":"c1","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o","choices":[{"index":0,"delta":{"content":"word "},"finish_reason":null}]})"
            "\n\n";
  // The finish reason comes in a chunk of its own with an empty delta, and the [DONE] line closes
  // the stream; neither is counted in kEvents.
  body += R"(data: {"id":"c1","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
          "\n\ndata: [DONE]\n\n";
  return body;
}

// Follows the nesting of the Messages stream: the message opens, one text block opens, takes its
// deltas and closes, then the message closes. The deltas carry index 0, that of the block opened
// before them.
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
  // Events here end in CRLF pairs where the OpenAI and Anthropic bodies use bare newlines, so this
  // reader's time includes handling that line ending.
  for (int i = 0; i < kEvents; ++i)
    body += R"(data: {"candidates": [{"content": {"parts": [{"text": "word "}],"role": "model"},"index": 0}],"usageMetadata": {"promptTokenCount": 10,"candidatesTokenCount": 1,"totalTokenCount": 11},"modelVersion": "gemini-2.5-flash","responseId": "resp_1"})"
            "\r\n\r\n";
  // No sentinel follows this chunk: its finishReason and the end of the response body are what
  // mark the end.
  body += R"(data: {"candidates": [{"content": {"parts": [{"text": ""}],"role": "model"},"finishReason": "STOP","index": 0}],"usageMetadata": {"promptTokenCount": 10,"candidatesTokenCount": 1000,"totalTokenCount": 1010},"modelVersion": "gemini-2.5-flash","responseId": "resp_1"})"
          "\r\n\r\n";
  return body;
}

// Converse frames as the service sends them, each delta padded with "p".
std::string bedrock_body() {
  std::string body = test::event("messageStart", R"({"p":"abcdefghijklmnopqrstuvwxyzABCDEFGH","role":"assistant"})");
  for (int i = 0; i < kEvents; ++i)
    body += test::event("contentBlockDelta",
                        R"({"contentBlockIndex":0,"delta":{"text":"word "},"p":"abcdefghijklmnopqrstuvwxyzABCDE"})");
  // Usage comes after messageStop, so a reader has to go on past the stop reason to see the token
  // counts.
  body += test::event("contentBlockStop", R"({"contentBlockIndex":0,"p":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJK"})") +
          test::event("messageStop", R"({"p":"abcdefghijklmnopqrstuvwxyz","stopReason":"end_turn"})") +
          test::event("metadata",
                      R"({"metrics":{"latencyMs":812},"p":"abcdefghijklm","usage":{"inputTokens":10,"outputTokens":1000,"totalTokens":1010}})");
  return body;
}

// The coroutine holds only a reference to the stream; run keeps the result alive until block_on
// returns. An empty item from next() ends the loop.
boost::asio::awaitable<std::size_t> count_parts(core::PartStream& stream) {
  std::size_t n = 0;
  while (auto item = co_await stream.next()) {
    benchmark::DoNotOptimize(item);
    ++n;
  }
  co_return n;
}

// Each iteration is one whole request: do_stream gives a result with its stream, and count_parts
// drains that to the end before the next begins.
void run(benchmark::State& state, const core::LanguageModelV4& model) {
  const auto options = test::user_says("hi");
  std::size_t parts = 0;
  for (auto _ : state) {
    auto result = transport::block_on(model.do_stream(options));
    // The whole drain is one task, so a pass enters block_on twice however many parts it reads,
    // and the handover to the runtime is not paid per part.
    parts += transport::block_on(count_parts(*result.stream));
  }
  // parts adds up what the reader really yielded, while events is computed as iterations * 1,000,
  // so 5 iterations count as 5,000 events even if more parts came out.
  state.counters["parts"] = benchmark::Counter(static_cast<double>(parts), benchmark::Counter::kIsRate);
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kEvents), benchmark::Counter::kIsRate);
}

// The handler owns the moved body and sends it for any request, whatever the path, so the text is
// not built again per request.
test::Handler serve(std::string body, std::string content_type = "text/event-stream") {
  return [body = std::move(body), content_type = std::move(content_type)](const test::ReceivedRequest&,
                                                                          test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", content_type}}, body);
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
  // The returned pointer is a temporary that lives to the end of this statement, so it is still
  // there throughout run.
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

// A whole Converse stream: frames decoded and checked (CRC-32), events read.
void BM_BedrockStreamReader(benchmark::State& state) {
  // Converse streams are binary frames, not SSE, so the default content type is replaced.
  test::HttpTestServer server(serve(bedrock_body(), "application/vnd.amazon.eventstream"));
  const auto settings = providers::bedrock::bedrock_settings_with_base_url(
      providers::bedrock::bedrock_settings_new("AKIDEXAMPLE", "secret-key", "us-west-2"), server.url(""));
  run(state, *providers::bedrock::bedrock_chat_model(settings, "anthropic.claude-3-5-sonnet-20240620-v1:0"));
}
BENCHMARK(BM_BedrockStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
