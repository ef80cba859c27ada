/*
 * Feeds scripted event streams to the Cohere chat model through a local HTTP server and compares
 * the resulting stream parts, each printed as a line of text, with the expected list. The events
 * of a case are joined into one response body, and cohere_stream_of sends a real request, then
 * drains the stream into strings. The small builders produce the JSON around the piece that
 * differs between cases. The last test needs no server: it calls the mapping of finish reasons and
 * the conversion of token counts directly.
 */
#include "providers/cohere/chat_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_writer.hpp"
#include "providers/cohere/chat_model.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::cohere;

namespace {

// Events as the service writes them: an "event:" line naming the type, then the data.
std::string cohere_event_body(const std::vector<std::string>& data) {
  std::string body;
  // The event name is the same meaningless word throughout, so the model passes the cases only if
  // it takes the type from the JSON data. The blank line is what ends an event; without it the
  // next data line would join this one.
  for (const auto& d : data) body += "event: ignored\ndata: " + d + "\n\n";
  return body;
}

// Starts a server for this one call and returns the drained parts as text. The server is declared
// first, so it outlives the model and the stream result, and draining has to finish before the
// return because the connection goes away with the server.
std::vector<std::string> cohere_stream_of(const std::vector<std::string>& events, core::CallOptions options = test::user_says("hi")) {
  // The handler owns the finished body through its capture, so it does not depend on the events
  // parameter while it answers.
  test::HttpTestServer server([body = cohere_event_body(events)](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}}, body);
  });
  auto settings = cohere_settings_with_base_url(cohere_settings_new("co-key"), server.url(""));
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 0, 2};
  const auto model = cohere_chat_model(cohere_model_new(settings, "command-a"));
  auto result = transport::block_on(model->do_stream(options));
  return test::drain(result);
}

constexpr const char* kCohereStart = R"({"type":"message-start","id":"g1","delta":{"message":{"role":"assistant"}}})";
// The two sets of counts differ on purpose: billed units are 1 and 1, tokens are 10 and 2. The
// expected "in=10 out=2" therefore also proves that the token counts are the ones reported.
constexpr const char* kEnd =
    R"({"type":"message-end","delta":{"finish_reason":"COMPLETE","usage":{"billed_units":{"input_tokens":1,"output_tokens":1},"tokens":{"input_tokens":10,"output_tokens":2}}}})";

// Pastes content_json in unescaped, so it must be valid JSON itself. For "content-delta", 0 and
// {"text":"lo"} the result is
// {"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"lo"}}}}.
std::string content(const char* type, int index, const char* content_json) {
  return std::string(R"({"type":")") + type + R"(","index":)" + std::to_string(index) +
         R"(,"delta":{"message":{"content":)" + content_json + "}}}";
}
std::string end_of(int index) { return R"({"type":"content-end","index":)" + std::to_string(index) + "}"; }
// The index is 0 for each tool event, and tool_calls is a single object rather than a list. Calls
// in a sequence are thus told apart by their start and end events, not by index.
std::string tool(const char* type, const char* tool_calls_json) {
  return std::string(R"({"type":")") + type + R"(","index":0,"delta":{"message":{"tool_calls":)" + tool_calls_json + "}}}";
}

// Closes the printed Finish part in the expected lists; it is there even when the stream failed.
constexpr const char* kFinishMeta = R"({"cohere":{}})";

}  // namespace

TEST(CohereChatStream, EventSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    // Expected parts in order. One '*' in an entry stands for text that may vary, so a literal
    // star cannot be expected here.
    std::vector<std::string> parts;
  };
  // A Finish line shows the unified reason, the service's own reason and the counts, with "-" for
  // what is absent. After an error the open block is still ended, and the Finish reads "error/-"
  // without counts, even where the event itself said "ERROR".
  const std::string finish = std::string("Finish stop/COMPLETE in=10 out=2 ") + kFinishMeta;
  // Text blocks take the event's index as id and thinking blocks put "reasoning-" before it; a
  // missing index reads as 0. Tool arguments are joined until the end event: {"a": and 1} give the
  // call {"a":1}, while an empty delta gives no part. Blank arguments become {}, and broken ones
  // are passed on as a JSON string. A name that is not a string becomes empty, hence the two
  // spaces after "ToolCall c".
  const Case cases[] = {
      {"text",
       {kCohereStart, content("content-start", 0, R"({"type":"text","text":""})"),
        content("content-delta", 0, R"({"text":"Hel"})"), content("content-delta", 0, R"({"text":"lo"})"), end_of(0),
        kEnd},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "TextStart 0", R"(TextDelta 0 "Hel")",
        R"(TextDelta 0 "lo")", "TextEnd 0", finish}},
      {"thinking then text; empty deltas are kept; plans give nothing, a citation a source",
       {kCohereStart, content("content-start", 0, R"({"type":"thinking","thinking":""})"),
        content("content-delta", 0, R"({"thinking":"hm"})"), end_of(0),
        R"({"type":"tool-plan-delta","delta":{"message":{"tool_plan":"p"}}})",
        R"({"type":"citation-start","index":0,"delta":{"message":{"citations":{"start":0}}}})",
        content("content-start", 1, R"({"type":"text"})"), content("content-delta", 1, R"({"text":""})"),
        content("content-delta", 1, R"({"other":1})"), end_of(1), kEnd},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "ReasoningStart reasoning-0",
        R"(ReasoningDelta reasoning-0 "hm")", "ReasoningEnd reasoning-0", "Source citation-0 - Document",
        "TextStart 1", R"(TextDelta 1 "")", "TextEnd 1", finish}},
      {"content start without content or index",
       {R"({"type":"message-start"})", R"({"type":"content-start"})", R"({"type":"content-end"})", kEnd},
       {"StreamStart warnings=0", "ResponseMetadata - - -", "TextStart 0", "TextEnd 0", finish}},
      {"tool call split over deltas",
       {kCohereStart, tool("tool-call-start", R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":"}})"),
        tool("tool-call-delta", R"({"function":{"arguments":""}})"),
        tool("tool-call-delta", R"({"id":"ignored","function":{"arguments":"1}"}})"), tool("tool-call-end", "{}"),
        R"({"type":"message-end","delta":{"finish_reason":"TOOL_CALL","usage":{"tokens":{"input_tokens":3,"output_tokens":4}}}})"},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "ToolInputStart c1 f", R"(ToolInputDelta c1 "{\"a\":")",
        R"(ToolInputDelta c1 "1}")", "ToolInputEnd c1", R"(ToolCall c1 f {"a":1})",
        std::string("Finish tool-calls/TOOL_CALL in=3 out=4 ") + kFinishMeta}},
      {"empty, blank and broken arguments; a second start ends the first without its call",
       {tool("tool-call-start", R"({"id":"a","function":{"name":"f"}})"), tool("tool-call-end", "{}"),
        tool("tool-call-start", R"({"id":"b","function":{"name":"g","arguments":" \n "}})"),
        tool("tool-call-end", "{}"),
        tool("tool-call-start", R"({"id":"lost","function":{"name":"h","arguments":"{"}})"),
        tool("tool-call-start", R"({"id":"c","function":{"name":1,"arguments":" {oops"}})"), tool("tool-call-end", "{}"),
        kEnd},
       {"StreamStart warnings=0", "ToolInputStart a f", "ToolInputEnd a", "ToolCall a f {}", "ToolInputStart b g",
        R"(ToolInputDelta b " \n ")", "ToolInputEnd b", "ToolCall b g {}", "ToolInputStart lost h",
        R"(ToolInputDelta lost "{")", "ToolInputEnd lost", "ToolInputStart c ", R"(ToolInputDelta c " {oops")", "ToolInputEnd c",
        R"(ToolCall c  " {oops")", finish}},
      {"tool deltas and ends without a start",
       {tool("tool-call-delta", R"({"function":{"arguments":"x"}})"), tool("tool-call-end", "{}"), kEnd},
       {"StreamStart warnings=0", finish}},
      {"finish reasons map exactly; message-end ends the answer",
       {R"({"type":"message-end","delta":{"finish_reason":"complete"}})",
        R"({"type":"message-end","delta":{"finish_reason":"MAX_TOKENS"}})"},
       {"StreamStart warnings=0", "Finish other/complete in=- out=- {\"cohere\":{}}"}},
      {"a message-end without a finish reason is a complete answer",
       {kCohereStart, content("content-delta", 0, R"({"text":"a"})"), R"({"type":"message-end"})"},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "TextStart 0", R"(TextDelta 0 "a")", "TextEnd 0",
        std::string("Finish stop/- in=- out=- ") + kFinishMeta}},
      {"a message-end that carries the service's error fails the stream",
       {kCohereStart, content("content-delta", 0, R"({"text":"a"})"),
        R"({"type":"message-end","delta":{"error":"internal failure","finish_reason":"ERROR"}})"},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "TextStart 0", R"(TextDelta 0 "a")",
        "Error API call error: internal failure", "TextEnd 0", std::string("Finish error/- in=- out=- ") + kFinishMeta}},
      {"an event without a type fails the stream",
       {kCohereStart, R"({"index":0})", kEnd},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "Error invalid response data: missing field `type`*",
        std::string("Finish error/- in=- out=- ") + kFinishMeta}},
      {"data that is no JSON",
       {kCohereStart, "not json"},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "Error JSON parse error*",
        std::string("Finish error/- in=- out=- ") + kFinishMeta}},
      {"cut after a delta: reported as cut off, the block ends",
       {kCohereStart, content("content-start", 0, R"({"type":"text"})"), content("content-delta", 0, R"({"text":"pa"})")},
       {"StreamStart warnings=0", "ResponseMetadata g1 - -", "TextStart 0", R"(TextDelta 0 "pa")",
        "Error *ended before it was complete", "TextEnd 0", std::string("Finish error/- in=- out=- ") + kFinishMeta}},
  };
  for (const auto& c : cases) {
    const auto parts = cohere_stream_of(c.events);
    // Stops the test on a different length, because the loop below indexes c.parts with positions
    // taken from parts.
    ASSERT_EQ(parts.size(), c.parts.size()) << c.name << ": " << testing::PrintToString(parts);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string& want = c.parts[i];
      // The first star splits the expectation into a beginning and an ending. "Error *ended before
      // it was complete" needs "Error " in front and the rest at the end; a star in last place
      // leaves an empty ending, which matches anything.
      const auto star = want.find('*');
      if (star == std::string::npos) {
        EXPECT_EQ(parts[i], want) << c.name << " part " << i;
      } else {
        EXPECT_EQ(parts[i].substr(0, star), want.substr(0, star)) << c.name << " part " << i << ": " << parts[i];
        EXPECT_TRUE(parts[i].ends_with(want.substr(star + 1))) << c.name << " part " << i << ": " << parts[i];
      }
    }
  }
}

TEST(CohereChatStream, WarningsGoToStreamStart) {
  auto options = test::user_says("hi");
  // A provider tool this model does not support gives a warning instead of an error, and the
  // request is still sent.
  options.tools = std::vector<core::Tool>{core::Tool{core::ProviderTool{"a.b", "b", core::Json::object()}}};
  // The warning has to be in the very first part, ahead of anything read from the service.
  EXPECT_EQ(cohere_stream_of({kEnd}, options).front(), "StreamStart warnings=1");
}

TEST(CohereChatStream, FinishReasonsAndUsage) {
  // Matching is by exact spelling: "COMPLETE" means Stop, but "complete" and the empty string fall
  // to Other.
  const std::pair<const char*, core::UnifiedFinishReason> rows[] = {
      {"COMPLETE", core::UnifiedFinishReason::Stop},       {"STOP_SEQUENCE", core::UnifiedFinishReason::Stop},
      {"MAX_TOKENS", core::UnifiedFinishReason::Length},   {"TOOL_CALL", core::UnifiedFinishReason::ToolCalls},
      {"ERROR", core::UnifiedFinishReason::Error},         {"complete", core::UnifiedFinishReason::Other},
      {"", core::UnifiedFinishReason::Other},
  };
  for (const auto& [raw, unified] : rows) {
    const auto reason = map_cohere_finish_reason(raw);
    EXPECT_EQ(reason.unified, unified) << raw;
    // The service's word is kept unchanged next to the unified reason, also when it was not
    // recognised.
    EXPECT_EQ(reason.raw, raw);
  }
  const auto usage = convert_cohere_usage(TokenPair{10, 20});
  EXPECT_EQ(usage.input_tokens.total, 10u);
  // Without a cached count the part that missed the cache is unknown.
  EXPECT_FALSE(usage.input_tokens.no_cache || usage.input_tokens.cache_read || usage.output_tokens.reasoning || usage.output_tokens.text);
  EXPECT_EQ(usage.output_tokens.total, 20u);
  // The raw record is compared as text, so the order of its members is fixed too.
  EXPECT_EQ(core::to_json_text(*usage.raw), R"({"input_tokens":10,"output_tokens":20})");
}
