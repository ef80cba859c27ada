/*
 * Runs the xAI chat model against a local HTTP server and compares what comes out with expected
 * text. The server sends fixed event data, the model's `do_stream` opens the stream, and draining
 * it gives one text line per stream part, so order and content are checked together. Failures
 * before the stream opens are caught as exceptions instead, while later ones show up as `Error`
 * parts. The conversions of finish reasons and token usage are called directly, without a server.
 */
#include "providers/xai/stream.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "providers/xai/model.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::xai;
using core::Json;

namespace {

std::shared_ptr<core::LanguageModelV4> xai_model_at(const test::HttpTestServer& server) {
  auto config = providers::openai::openai_compat_config_with_base_url(xai_config_new("xai-key"), server.url(""));
  config.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 0, 2};
  return xai_chat_model(config, "grok-4");
}

// Waits until the stream is open, not until it ends, so an opening failure is thrown from here.
// The model is a temporary that is released on return; the result has to be readable without the
// caller holding it.
core::StreamResult xai_open(const test::HttpTestServer& server, const core::CallOptions& options) {
  return transport::block_on(xai_model_at(server)->do_stream(options));
}

// Drains before returning because the server is a local: the stream must be read to its end while
// the server still runs.
std::vector<std::string> xai_stream_of(const std::vector<std::string>& events,
                                   const core::CallOptions& options = test::user_says("hi")) {
  test::HttpTestServer server([body = test::sse_body(events)](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}}, body);
  });
  auto result = xai_open(server, options);
  return test::drain(result);
}

// A prompt ending with the assistant's text "Hello".
core::CallOptions ending_with_assistant() {
  auto options = test::user_says("hi");
  core::LanguageModelPromptMessage m;
  m.role = core::Role::Assistant;
  // The echo test relies on this text being exactly its first delta.
  m.content.push_back(core::ContentPart::Text{"Hello", std::nullopt});
  options.prompt.push_back(std::move(m));
  return options;
}

// `events` holds the data of each server-sent event, without framing. In `parts`, `-` marks an
// absent value and `*` text that may vary; `Finish` shows the unified and raw reason, then the
// input and output totals.
struct XaiCase {
  const char* name;
  std::vector<std::string> events;
  std::vector<std::string> parts;
};

}  // namespace

// Block ids come from the chunk id, or from the choice index if there is none, with a missing
// index read as 0. Text or a tool call ends open reasoning, but reasoning leaves open text alone,
// so both can be open at the end, where text ends first. A reasoning delta equal to the one before
// it is dropped: `a`, `a`, `b` gives `a`, `b`. Response metadata waits for a chunk that has an id
// or model and is sent once.
TEST(XaiStreamReader, EventSequences) {
  // A tool call keeps the id of its first piece, so the later `other` is ignored; empty arguments
  // give no delta, and the pieces `{"city":` and `"Paris"}` join into one input. Input that is not
  // JSON is passed on as a string. In the usage case the second object replaces the first, and out
  // is 7 + 2 = 9. After an error no further event is read, yet open blocks are still ended and
  // `Finish` keeps the usage seen so far. Without `[DONE]` or a finish reason the end counts as an
  // error.
  const XaiCase cases[] = {
      {"text over two chunks",
       {R"({"id":"c1","model":"grok-4","created":0,"choices":[{"delta":{"role":"assistant","content":"Hel"}}]})",
        R"({"id":"c1","choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}]})", "[DONE]",
        R"({"id":"c1","choices":[{"delta":{"content":"never"}}]})"},
       {"StreamStart warnings=0", "ResponseMetadata c1 1970-01-01T00:00:00+00:00 grok-4", "TextStart text-c1",
        R"(TextDelta text-c1 "Hel")", R"(TextDelta text-c1 "lo")", "TextEnd text-c1", "Finish stop/stop in=- out=- -"}},
      {"only the end marker", {"[DONE]"}, {"StreamStart warnings=0", "Finish other/- in=- out=- -"}},
      {"reasoning, repeated reasoning, then text; later reasoning opens its block again",
       {R"({"id":"c1","choices":[{"delta":{"reasoning_content":"a"}}]})",
        R"({"id":"c1","choices":[{"delta":{"reasoning_content":"a"}}]})",
        R"({"id":"c1","choices":[{"delta":{"reasoning_content":"b"}}]})",
        R"({"id":"c1","choices":[{"delta":{"content":"x"}}]})",
        R"({"id":"c1","choices":[{"delta":{"reasoning_content":"a"}}]})", "[DONE]"},
       {"StreamStart warnings=0", "ResponseMetadata c1 - -", "ReasoningStart reasoning-c1",
        R"(ReasoningDelta reasoning-c1 "a")", R"(ReasoningDelta reasoning-c1 "b")", "ReasoningEnd reasoning-c1",
        "TextStart text-c1", R"(TextDelta text-c1 "x")", "ReasoningStart reasoning-c1",
        R"(ReasoningDelta reasoning-c1 "a")", "TextEnd text-c1", "ReasoningEnd reasoning-c1",
        "Finish other/- in=- out=- -"}},
      {"text then reasoning: both stay open to the end; no id keys blocks by index",
       {R"({"choices":[{"index":1,"delta":{"content":"x"}},{"delta":{"reasoning_content":"r"}}]})", "[DONE]"},
       {"StreamStart warnings=0", "TextStart text-1", R"(TextDelta text-1 "x")", "ReasoningStart reasoning-0",
        R"(ReasoningDelta reasoning-0 "r")", "TextEnd text-1", "ReasoningEnd reasoning-0", "Finish other/- in=- out=- -"}},
      {"tool call in pieces; reasoning ends first",
       {R"({"id":"c","choices":[{"delta":{"reasoning_content":"think"}}]})",
        R"({"id":"c","choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"get_weather","arguments":""}}]}}]})",
        R"({"id":"c","choices":[{"delta":{"tool_calls":[{"index":0,"id":"other","function":{"arguments":"{\"city\":"}}]}}]})",
        R"({"id":"c","choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"Paris\"}"}}]}}]})",
        R"({"id":"c","choices":[{"delta":{},"finish_reason":"tool_calls"}]})", "[DONE]"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "ReasoningStart reasoning-c",
        R"(ReasoningDelta reasoning-c "think")", "ReasoningEnd reasoning-c", "ToolInputStart call_1 get_weather",
        R"(ToolInputDelta call_1 "{\"city\":")", R"(ToolInputDelta call_1 "\"Paris\"}")", "ToolInputEnd call_1",
        R"(ToolCall call_1 get_weather {"city":"Paris"})", "Finish tool-calls/tool_calls in=- out=- -"}},
      {"tool calls without a finish reason end at the end; no id, no arguments, not JSON",
       {R"({"id":"c","choices":[{"delta":{"content":"t","tool_calls":[{"function":{"name":"f"}},{"index":2,"id":"k","function":{"name":"g","arguments":"{oops"}}]}}]})",
        "[DONE]"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "TextStart text-c", R"(TextDelta text-c "t")",
        "ToolInputStart  f", "ToolInputStart k g", R"(ToolInputDelta k "{oops")", "TextEnd text-c", "ToolInputEnd ",
        R"(ToolCall  f "")", "ToolInputEnd k", R"(ToolCall k g "{oops")", "Finish other/- in=- out=- -"}},
      {"citations in every chunk give their own sources",
       {R"({"citations":["https://u1"]})", R"({"model":"m","citations":["https://u1","https://u2"]})", "[DONE]"},
       {"StreamStart warnings=0", "Source xai-source-* https://u1 -", "ResponseMetadata - - m",
        "Source xai-source-* https://u1 -", "Source xai-source-* https://u2 -", "Finish other/- in=- out=- -"}},
      {"the last usage wins; a usage-only chunk counts",
       {R"({"id":"c","choices":[{"delta":{"content":"a"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})",
        R"({"id":"c","usage":{"prompt_tokens":10,"completion_tokens":7,"completion_tokens_details":{"reasoning_tokens":2}}})",
        "[DONE]"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "TextStart text-c", R"(TextDelta text-c "a")",
        "TextEnd text-c", "Finish stop/stop in=10 out=9 -"}},
      {"data that is not JSON fails the stream; the finish reason before it is not reported, the usage is",
       {R"({"id":"c","choices":[{"delta":{"content":"a"},"finish_reason":"length"}],"usage":{"prompt_tokens":3}})",
        "not json", R"({"id":"c","choices":[{"delta":{"content":"never"}}]})"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "TextStart text-c", R"(TextDelta text-c "a")",
        "Error JSON parse error: *", "TextEnd text-c", "Finish error/- in=3 out=- -"}},
      {"an error member of any kind",
       {R"({"id":"c","choices":[]})", R"({"error":null,"code":"x"})"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "Error API call error: Unknown stream error",
        "Finish error/- in=- out=- -"}},
      {"an error object of the OpenAI shape, after usage",
       {R"({"id":"c","choices":[],"usage":{"prompt_tokens":4,"completion_tokens":2}})",
        R"({"error":{"message":"Rate limit reached","type":"rate_limit_error","code":429}})"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "Error API call error: HTTP 429: Rate limit reached",
        "Finish error/- in=4 out=2 -"}},
      {"xAI's own error text with its code",
       {R"({"id":"c","choices":[]})", R"({"error":"The service is overloaded","code":"unavailable"})"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "Error API call error: The service is overloaded",
        "Finish error/- in=- out=- -"}},
      {"a chunk of the wrong shape",
       {R"({"choices":null})"},
       {"StreamStart warnings=0", "Error invalid response data: invalid type: null, expected an array at *",
        "Finish error/- in=- out=- -"}},
      {"cut off before any finish reason",
       {R"({"id":"c","choices":[{"delta":{"content":"par"}}]})"},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "TextStart text-c", R"(TextDelta text-c "par")",
        "Error *ended before*", "TextEnd text-c", "Finish error/- in=- out=- -"}},
  };
  // Each case gets its own server and stream, so blocks opened in one cannot affect the next.
  for (const auto& c : cases) test::expect_parts(xai_stream_of(c.events), c.parts, c.name);
}

TEST(XaiStreamReader, EchoOfTheAssistantPrefixIsDropped) {
  // The first delta equals the prompt's closing assistant text and must yield no delta of its own;
  // only ` there` remains, inside a single text block.
  const auto parts = xai_stream_of({R"({"id":"c","choices":[{"delta":{"content":"Hello"}}]})",
                                R"({"id":"c","choices":[{"delta":{"content":" there"},"finish_reason":"stop"}]})",
                                "[DONE]"},
                               ending_with_assistant());
  test::expect_parts(parts,
                     {"StreamStart warnings=0", "ResponseMetadata c - -", "TextStart text-c",
                      R"(TextDelta text-c " there")", "TextEnd text-c", "Finish stop/stop in=- out=- -"},
                     "echo");
}

TEST(XaiStreamReader, SourceIdsFollowEachOther) {
  const auto parts = xai_stream_of({R"({"citations":["a","b"]})", "[DONE]"});
  // With no id or model in the chunk there is no metadata part, so the sources are at 1 and 2. The
  // first number is read rather than assumed; `stoull` stops at the space before the URL.
  const auto n = std::stoull(parts[1].substr(std::string("Source xai-source-").size()));
  // `Source ` is 7 characters long, so searching from 7 skips its space and finds the one after
  // the id.
  EXPECT_EQ(parts[2].substr(0, parts[2].find(' ', 7)), "Source xai-source-" + std::to_string(n + 1));
}

// The status is 200 in each case, so the failure has to be found in the content type and body. An
// error in the first event also fails the opening, whereas one in a later event becomes an `Error`
// part.
TEST(XaiStream, OpeningFailures) {
  struct Failure {
    const char* name;
    const char* content_type;
    std::string body;
    const char* display;
  };
  const Failure failures[] = {
      {"JSON answer with an error", "application/json; charset=utf-8", R"({"error":"quota","code":"limit"})",
       "API call error: HTTP 200: quota"},
      {"JSON answer without an error", "application/json", R"({"id":"x"})",
       "invalid response data: expected SSE stream but got JSON response without an error object"},
      {"JSON answer that is not JSON", "application/json", "{", "JSON parse error: *"},
      {"an error string in the first event", "text/event-stream",
       test::sse_body({R"({"error":"overloaded","code":"503"})"}), "API call error: HTTP 200: overloaded"},
  };
  for (const auto& f : failures) {
    test::HttpTestServer server([&f](const test::ReceivedRequest&, test::ServerConnection& c) {
      c.respond(200, {{"Content-Type", f.content_type}}, f.body);
    });
    const auto error = test::error_of([&] { xai_open(server, test::user_says("hi")); });
    EXPECT_TRUE(test::matches(f.display, error.display())) << f.name << ": " << error.display();
    // The retry flag and status exist only on the API call details, so these checks are skipped
    // when `api()` gives null.
    if (const auto* api = error.api()) {
      EXPECT_FALSE(api->is_retryable) << f.name;
      EXPECT_EQ(api->status_code, 200) << f.name;
    }
  }
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}}, test::sse_body({R"({"error":"overloaded","code":"503"})"}));
  });
  // The dereference copies the details before the temporary error is destroyed. The body kept in
  // them is the event's data without its SSE framing.
  const auto api = *test::error_of([&] { xai_open(server, test::user_says("hi")); }).api();
  EXPECT_EQ(api.provider_code, "503");
  EXPECT_EQ(api.response_body, R"({"error":"overloaded","code":"503"})");
}

// Unlike the complete body `{` above, which gives a JSON parse error, a body whose transfer breaks
// off must give an API call error, and the partial text `quo` must not appear in its message.
TEST(XaiStream, JsonAnswerCutShortIsAnError) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, {{"Content-Type", "application/json"}});
    c.chunk(R"({"error":"quo)");
    c.close(true);
  });
  const auto error = test::error_of([&] { xai_open(server, test::user_says("hi")); });
  EXPECT_EQ(error.kind(), core::CoreErrorKind::ApiCall) << error.display();
  EXPECT_EQ(error.display().find("quo"), std::string::npos) << error.display();
}

// Matching is exact and case-sensitive: `Stop` and unknown names map to `Other`, but the raw text
// is kept in every case.
TEST(XaiConversions, FinishReasons) {
  const std::pair<const char*, core::UnifiedFinishReason> cases[] = {
      {"stop", core::UnifiedFinishReason::Stop},          {"length", core::UnifiedFinishReason::Length},
      {"content_filter", core::UnifiedFinishReason::ContentFilter},
      {"tool_calls", core::UnifiedFinishReason::ToolCalls}, {"function_call", core::UnifiedFinishReason::ToolCalls},
      {"end_turn", core::UnifiedFinishReason::Other},     {"", core::UnifiedFinishReason::Other},
      {"Stop", core::UnifiedFinishReason::Other},
  };
  for (const auto& [raw, unified] : cases) {
    const auto reason = map_xai_finish_reason(raw);
    EXPECT_EQ(reason.unified, unified) << raw;
    EXPECT_EQ(reason.raw, raw);
  }
}

// The expected values list total, uncached, cache read, cache write, text and reasoning. Cached
// tokens up to the prompt count are part of it: 10 with 4 cached leaves 6. A larger cached count
// is added instead: 3 and 5 give 8. Reasoning is added to completion tokens, so 7 and 2 give 9.
// Missing details count as 0, while a missing prompt or completion count leaves its total empty.
TEST(XaiConversions, Usage) {
  struct UsageCase {
    const char* usage;
    core::TokenUsage input;
    core::TokenUsage output;
  };
  constexpr std::uint32_t kMax = UINT32_MAX;
  const UsageCase cases[] = {
      // A count left out is unknown, and so is what is derived from it.
      {R"({"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":4}})", {10, 6, 4, {}, {}, {}}, {{}, {}, {}, {}, {}, 0}},
      {R"({"prompt_tokens":3,"prompt_tokens_details":{"cached_tokens":5}})", {8, 3, 5, {}, {}, {}}, {{}, {}, {}, {}, {}, 0}},
      {R"({"completion_tokens":7,"completion_tokens_details":{"reasoning_tokens":2}})", {{}, {}, 0, {}, {}, {}},
       {9, {}, {}, {}, 7, 2}},
      {R"({"total_tokens":12})", {{}, {}, 0, {}, {}, {}}, {{}, {}, {}, {}, {}, 0}},
      {R"({"prompt_tokens":0,"completion_tokens":0})", {0, 0, 0, {}, {}, {}}, {0, {}, {}, {}, 0, 0}},
      // Sums past the u32 range hold at its maximum.
      {R"({"prompt_tokens":5,"prompt_tokens_details":{"cached_tokens":4294967295},
           "completion_tokens":4294967295,"completion_tokens_details":{"reasoning_tokens":1}})",
       {kMax, 5, kMax, {}, {}, {}}, {kMax, {}, {}, {}, kMax, 1}},
  };
  // An empty optional differs from one holding 0, so this tells an unknown count from a zero one.
  const auto same = [](const core::TokenUsage& a, const core::TokenUsage& b) {
    return a.total == b.total && a.no_cache == b.no_cache && a.cache_read == b.cache_read &&
           a.cache_write == b.cache_write && a.text == b.text && a.reasoning == b.reasoning;
  };
  for (const auto& c : cases) {
    const auto usage = convert_xai_usage(xai_chat_response_from_value(Json::parse(std::string(R"({"usage":)") + c.usage + "}")).usage.value());
    EXPECT_TRUE(same(usage.input_tokens, c.input)) << c.usage;
    EXPECT_TRUE(same(usage.output_tokens, c.output)) << c.usage;
    ASSERT_TRUE(usage.raw) << c.usage;
  }
  // The raw usage is written from the fields that were read, not copied from the answer, so absent
  // members appear as null in a fixed order.
  const auto raw = convert_xai_usage(xai_chat_response_from_value(Json::parse(R"({"usage":{"total_tokens":12}})")).usage.value()).raw;
  EXPECT_EQ(raw->dump(), R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":12,"prompt_tokens_details":null,"completion_tokens_details":null})");

  const auto empty = xai_empty_usage();
  // Unknown, not zero.
  EXPECT_TRUE(same(empty.input_tokens, {}));
  EXPECT_TRUE(same(empty.output_tokens, {}));
  EXPECT_FALSE(empty.raw);
}
