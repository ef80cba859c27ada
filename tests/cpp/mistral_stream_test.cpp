/*
 * Checks how Mistral's server-sent events become stream parts, and the small conversions behind
 * that. A local HTTP server replies with prepared events, the model's do_stream opens the stream,
 * and the parts are drained into lines of text or, for signatures, examined as objects. The tests
 * for ids, message text, finish reasons and usage call their functions directly, without a server.
 */
#include "providers/mistral/stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "providers/mistral/model.hpp"
#include "support/chat_support.hpp"
#include "support/generated_ids.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::mistral;
using core::Json;

namespace {

// The server must outlive calls made through the returned model, which holds just its address.
std::shared_ptr<core::LanguageModelV4> mistral_model_at(const test::HttpTestServer& server) {
  auto settings = mistral_settings_with_base_url(mistral_settings_new("mistral-key"), server.url(""));
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 0, 2};
  return new_mistral_model(settings, "mistral-large");
}

// Runs one streaming call from start to end. The handler owns a copy of the body, and the server,
// declared first, is still up while the stream is drained.
std::vector<std::string> mistral_stream_of(const std::vector<std::string>& events) {
  test::HttpTestServer server([body = test::sse_body(events)](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}}, body);
  });
  // The model is a temporary that the caller gives up after this statement, so the stream has to
  // be readable without it.
  auto result = transport::block_on(mistral_model_at(server)->do_stream(test::user_says("hi")));
  return test::with_ids_named(test::drain(result), test::kMistralCallId);
}

constexpr const char* kThinking = R"({"type":"thinking","thinking":[{"type":"text","text":"hm"}]})";

// The content is pasted in as raw JSON, so a string must bring its own quotes: R"("a")" for text,
// or an array of chunks. The finish reason goes beside delta in the choice, not inside it.
std::string content_chunk(const std::string& content, const char* finish = nullptr) {
  return R"({"choices":[{"delta":{"content":)" + content + "}" +
         (finish ? std::string(R"(,"finish_reason":")") + finish + "\"" : std::string()) + "}]}";
}

struct MistralCase {
  const char* name;
  // The data of each event, in order. Some rows leave out "[DONE]" because an error ends the
  // stream before it.
  std::vector<std::string> events;
  // A * in an expected line stands for text that varies, such as the number in a reasoning id or
  // the parser's own message.
  std::vector<std::string> parts;
};

constexpr const char* kMistralEnd = R"({"mistral":{}})";

}  // namespace

// Text and reasoning close each other, but text stays open while tool calls run and ends when the
// answer does. Metadata is reported once, so the id c2 of the second chunk is ignored. Text keeps
// the id 0 even when it opens again after reasoning. A stream without a finish reason ends as
// "stop/-".
TEST(MistralStreamReader, EventSequences) {
  const std::string fin = std::string(" ") + kMistralEnd;
  // Calls without an index share one slot, so t2 ends t1 at once. Calls at indexes 0 and 1 stay
  // open side by side: "{\"a\"" and ":1}" both reach t1 by index, although g started in between,
  // and the two calls end together with the answer. Empty arguments produce no ToolInputDelta.
  const MistralCase cases[] = {
      {"text over two chunks",
       {R"({"id":"c1","model":"mistral-large","created":59,"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
        R"({"id":"c2","choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}]})", "[DONE]"},
       {"StreamStart warnings=0", "ResponseMetadata c1 1970-01-01T00:00:59+00:00 mistral-large", "TextStart 0",
        R"(TextDelta 0 "Hel")", R"(TextDelta 0 "lo")", "TextEnd 0", "Finish stop/stop in=- out=-" + fin}},
      {"only the end marker", {"[DONE]"}, {"StreamStart warnings=0", "Finish stop/- in=- out=-" + fin}},
      {"thinking before text in one chunk",
       {content_chunk(std::string("[") + kThinking + R"(,{"type":"text","text":"t"}])"), "[DONE]"},
       {"StreamStart warnings=0", "ReasoningStart rc-*", R"(ReasoningDelta rc-* "hm")", "ReasoningEnd rc-*",
        "TextStart 0", R"(TextDelta 0 "t")", "TextEnd 0", "Finish stop/- in=- out=-" + fin}},
      {"text, thinking, text: each ends the other",
       {content_chunk(R"("a")"), content_chunk(std::string("[") + kThinking + "]"), content_chunk(R"("b")"), "[DONE]"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "TextEnd 0", "ReasoningStart rc-*",
        R"(ReasoningDelta rc-* "hm")", "ReasoningEnd rc-*", "TextStart 0", R"(TextDelta 0 "b")", "TextEnd 0",
        "Finish stop/- in=- out=-" + fin}},
      {"whole tool calls end with the answer; a new id at an index is the next call",
       {content_chunk(R"("x")"),
        R"({"choices":[{"delta":{"tool_calls":[{"id":"t1","function":{"name":"f","arguments":"{\"a\":1}"}},{"id":"t2","function":{"name":"g","arguments":""}}]},"finish_reason":"tool_calls"}]})",
        "[DONE]"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "x")", "ToolInputStart t1 f",
        R"(ToolInputDelta t1 "{\"a\":1}")", "ToolInputEnd t1", R"(ToolCall t1 f {"a":1})", "ToolInputStart t2 g",
        "TextEnd 0", "ToolInputEnd t2", R"(ToolCall t2 g "")", "Finish tool-calls/tool_calls in=- out=-" + fin}},
      {"calls split by index: later deltas carry no id; a call without any id gets one",
       {R"({"choices":[{"delta":{"tool_calls":[{"id":"t1","index":0,"function":{"name":"f","arguments":"{\"a\""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"g","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"","arguments":":1}"}}]}}]})",
        R"({"choices":[{"delta":{"content":""},"finish_reason":"tool_calls"}]})", "[DONE]"},
       {"StreamStart warnings=0", "ToolInputStart t1 f", R"(ToolInputDelta t1 "{\"a\"")", "ToolInputStart <id1> g",
        R"(ToolInputDelta <id1> "{}")", R"(ToolInputDelta t1 ":1}")", "ToolInputEnd t1", R"(ToolCall t1 f {"a":1})",
        "ToolInputEnd <id1>", "ToolCall <id1> g {}", "Finish tool-calls/tool_calls in=- out=-" + fin}},
      {"the last usage wins; a usage-only chunk counts",
       {R"({"choices":[],"usage":{"prompt_tokens":1}})",
        R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"num_cached_tokens":0,"prompt_tokens_details":{"cached_tokens":4}}})",
        "[DONE]"},
       {"StreamStart warnings=0", "Finish stop/- in=10 out=5" + fin}},
      {"finish reason length ends an open reasoning block",
       {content_chunk(std::string("[") + kThinking + "]", "length"), "[DONE]"},
       {"StreamStart warnings=0", "ReasoningStart rc-*", R"(ReasoningDelta rc-* "hm")", "ReasoningEnd rc-*",
        "Finish length/length in=- out=-" + fin}},
      {"data that is not JSON: Finish error without the usage",
       {R"({"id":"c","choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":3}})", "not json", content_chunk(R"("x")")},
       {"StreamStart warnings=0", "ResponseMetadata c - -", "TextStart 0", R"(TextDelta 0 "a")",
        "Error JSON parse error: *", "TextEnd 0", "Finish error/- in=- out=-" + fin}},
      {"an error member",
       {content_chunk(R"("a")"), R"({"error":null})"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "Error *Unknown stream error*", "TextEnd 0",
        "Finish error/- in=- out=-" + fin}},
      {"a chunk of the wrong shape",
       {R"({"choices":[{"delta":{"tool_calls":[{"id":"t","function":{"name":"f"}}]}}]})"},
       {"StreamStart warnings=0", "Error invalid response data: missing field `arguments` at *",
        "Finish error/- in=- out=-" + fin}},
  };
  // After an error the open block is closed, Finish reports error, and later events are ignored.
  // Usage seen earlier is dropped, so the 3 prompt tokens of the "not json" row show as "in=-". A
  // tool call without arguments is an error here, though a whole answer accepts it.
  for (const auto& c : cases) test::expect_parts(mistral_stream_of(c.events), c.parts, c.name);
}

namespace {

// Reads the stream to its end and keeps the reasoning ends. The stream is taken by reference and
// used across suspensions, so it must live until the coroutine has finished; the test ensures this
// by running it under block_on while result is in scope.
boost::asio::awaitable<std::vector<core::StreamPart::ReasoningEnd>> reasoning_ends(core::PartStream& stream) {
  std::vector<core::StreamPart::ReasoningEnd> ends;
  while (auto item = co_await stream.next()) {
    // An item need not be a StreamPart. The pointer is then null, and the check below passes over
    // the item.
    const auto* part = std::get_if<core::StreamPart>(&*item);
    if (const auto* end = part ? std::get_if<core::StreamPart::ReasoningEnd>(&part->value) : nullptr)
      ends.push_back(*end);
  }
  co_return ends;
}

}  // namespace

// The expected ReasoningEnd lines above do not spell out metadata, so this test looks at the parts
// themselves. A signature that arrives without text after its block has closed opens a new, empty
// block: thinking, "t", the late signature and "u" give two ends, the first without metadata and
// the second with s2.
TEST(MistralStreamReader, KeepsReasoningSignatures) {
  const std::string signed_thinking = R"({"type":"thinking","thinking":[{"type":"text","text":"hm"}],"signature":"s1"})";
  const std::string late_signature = R"({"type":"thinking","thinking":[],"signature":"s2"})";
  const struct {
    const char* name;
    std::vector<std::string> events;
    std::vector<const char*> signatures;  // of each reasoning block, "" for none
  } cases[] = {
      {"inside the block", {content_chunk("[" + signed_thinking + "]"), content_chunk(R"("t")"), "[DONE]"}, {"s1"}},
      {"after the block has closed: a block of its own",
       {content_chunk(std::string("[") + kThinking + "]"), content_chunk(R"("t")"),
        content_chunk("[" + late_signature + "]"), content_chunk(R"("u")"), "[DONE]"},
       {"", "s2"}},
      {"alone at the end", {content_chunk(R"("t")"), content_chunk("[" + late_signature + "]", "stop"), "[DONE]"},
       {"s2"}},
  };
  for (const auto& c : cases) {
    test::HttpTestServer server([body = test::sse_body(c.events)](const test::ReceivedRequest&, test::ServerConnection& s) {
      s.respond(200, {{"Content-Type", "text/event-stream"}}, body);
    });
    // The result stays in a variable because it owns the stream that is read next.
    auto result = transport::block_on(mistral_model_at(server)->do_stream(test::user_says("hi")));
    const auto ends = transport::block_on(reasoning_ends(*result.stream));
    // Both lists are indexed together below, so a difference in length has to stop the test.
    ASSERT_EQ(ends.size(), c.signatures.size()) << c.name;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const std::string expected = c.signatures[i];
      // An unsigned block must have no metadata at all, not an empty signature.
      if (expected.empty()) {
        EXPECT_FALSE(ends[i].provider_metadata) << c.name;
      } else {
        EXPECT_EQ(ends[i].provider_metadata, (Json{{"mistral", {{"signature", expected}}}})) << c.name;
      }
    }
  }
}

// The ids must rise strictly even when two calls fall within the same tick of the clock, which a
// tight loop of 10000 calls is likely to cause.
TEST(MistralStreamReader, ReasoningIdsNeverRepeat) {
  std::string last = next_mistral_reasoning_id();
  for (int i = 0; i < 10000; ++i) {
    const std::string id = next_mistral_reasoning_id();
    // Checked before parsing, since the number is taken from the fourth character on and stoull
    // throws if no digits are there.
    ASSERT_TRUE(id.starts_with("rc-"));
    const auto a = std::stoull(last.substr(3));
    const auto b = std::stoull(id.substr(3));
    ASSERT_GT(b, a);
    last = id;
  }
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  // Both sides are made signed before subtracting. The last id usually lies a little behind now,
  // and an unsigned difference would wrap to a huge value.
  const auto drift = static_cast<long long>(std::stoull(last.substr(3))) - static_cast<long long>(now);
  EXPECT_LT(std::llabs(drift), 1'000'000'000LL);  // still the clock, not a counter of its own
}

// An error in the very first event makes do_stream itself fail, although the HTTP status was 200;
// after content has arrived, the same member gives an Error part in the stream. The code 429
// becomes the status, and retry_after is in seconds, so 2 gives 2000 ms.
TEST(MistralStream, FirstEventError) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}},
              test::sse_body({R"({"error":{"message":"busy","code":429,"retry_after":2}})"}));
  });
  const auto error = test::error_of([&] { transport::block_on(mistral_model_at(server)->do_stream(test::user_says("hi"))); });
  const auto& api = *error.api();
  EXPECT_EQ(api.message, "busy");
  EXPECT_EQ(api.status_code, 429);
  EXPECT_EQ(api.retry_after_ms, 2000u);
  EXPECT_TRUE(api.is_retryable);
}

// Text and thinking are drawn from the same content by separate functions, and nothing found is
// nullopt, never an empty string. A plain string counts as text, while a lone chunk outside an
// array counts as nothing.
TEST(MistralConversions, Text) {
  const auto thinking = [](const char* json) { return mistral_message_thinking(Json::parse(json)); };
  const auto text = [](const char* json) { return mistral_message_text(Json::parse(json)); };
  EXPECT_EQ(text(R"("")"), std::nullopt);
  EXPECT_EQ(text(R"("x")"), "x");
  EXPECT_EQ(text("null"), std::nullopt);
  EXPECT_EQ(text(R"({"type":"text","text":"x"})"), std::nullopt);
  // Thinking takes "a" and "b" and skips "z", whose chunk is of another type. The number 5 is
  // passed over, and so is the last chunk, whose thinking is a string instead of a list.
  constexpr const char* kMixed =
      R"([{"type":"thinking","thinking":[{"type":"text","text":"a"},{"type":"other","text":"z"},{"type":"text","text":"b"}]},
          {"type":"text","text":"c"},5,{"type":"text","text":"d"},{"type":"thinking","thinking":"s"}])";
  EXPECT_EQ(thinking(kMixed), "ab");
  EXPECT_EQ(text(kMixed), "cd");
  EXPECT_EQ(thinking(R"("x")"), std::nullopt);
  EXPECT_EQ(thinking(R"([{"type":"thinking","thinking":[]}])"), std::nullopt);
  EXPECT_EQ(mistral_message_text(std::nullopt), std::nullopt);
}

TEST(MistralConversions, FinishReasonsAndUsage) {
  const std::pair<const char*, core::UnifiedFinishReason> reasons[] = {
      {"stop", core::UnifiedFinishReason::Stop},           {"length", core::UnifiedFinishReason::Length},
      {"model_length", core::UnifiedFinishReason::Length}, {"tool_calls", core::UnifiedFinishReason::ToolCalls},
      {"content_filter", core::UnifiedFinishReason::ContentFilter}, {"error", core::UnifiedFinishReason::Error},
      {"", core::UnifiedFinishReason::Other},
  };
  for (const auto& [raw, unified] : reasons) {
    EXPECT_EQ(map_mistral_finish_reason(raw).unified, unified) << raw;
    // The raw reason is kept as received, even when empty, which differs from the unset raw of an
    // answer that had none.
    EXPECT_EQ(map_mistral_finish_reason(raw).raw, raw);
  }

  struct UsageCase {
    const char* usage;
    // nullopt means the count is unknown, as opposed to a known 0.
    std::optional<std::uint32_t> no_cache;
    std::optional<std::uint32_t> cache_read;
  };
  // The first source present wins, in the order num_cached_tokens, prompt_tokens_details,
  // prompt_token_details, so a num_cached_tokens of 0 beats a 4 in the details. The uncached count
  // is the prompt minus the cached tokens: 10 with 3 cached gives 7.
  const UsageCase cases[] = {
      {R"({"prompt_tokens":10,"num_cached_tokens":0,"prompt_tokens_details":{"cached_tokens":4}})", 10, 0},
      {R"({"prompt_tokens":10,"prompt_tokens_details":{}})", 10, 0},  // the details' count defaults to 0
      {R"({"prompt_tokens":10})", std::nullopt, std::nullopt},      // no cache member: unknown
      {R"({"prompt_tokens":10,"prompt_token_details":{"cached_tokens":4}})", 6, 4},
      {R"({"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":3},"prompt_token_details":{"cached_tokens":4}})", 7, 3},
      {R"({"prompt_tokens":2,"num_cached_tokens":5})", 0, 5},  // more cached than sent: no wrap
      {"{}", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    providers::mistral::UsageResponse record;
    from_json_value(Json::parse(c.usage), record);
    const auto usage = convert_mistral_usage(record);
    EXPECT_EQ(usage.input_tokens.no_cache, c.no_cache) << c.usage;
    EXPECT_EQ(usage.input_tokens.cache_read, c.cache_read) << c.usage;
    // The totals are present even for {}, where the record's defaults stand in for the missing
    // counts.
    EXPECT_TRUE(usage.input_tokens.total && usage.output_tokens.total) << c.usage;
    EXPECT_FALSE(usage.output_tokens.text || usage.output_tokens.reasoning || usage.input_tokens.cache_write);
    // The raw usage is written from the record, not copied from the input, so it has six members
    // however few were received.
    EXPECT_TRUE(usage.raw && usage.raw->size() == 6u);
  }
}
