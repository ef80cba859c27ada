/*
 * Feeds event stream frames from memory to converse_stream_reader and compares the stream parts
 * that come out, mostly as one-line summaries. The usual path is event() for a frame, joined() for
 * a body, read_body() to cut it into chunks and read_chunks() to drain the reader. Tests that need
 * metadata or error details pull the parts with next() themselves. A good stream gives
 * StreamStart, ResponseMetadata, the blocks and a Finish that still takes in usage sent after the
 * stop. After an error the open blocks are closed and Finish gives error as its reason.
 */
#include "providers/bedrock/stream.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "support/chat_support.hpp"
#include "support/event_stream_frames.hpp"
#include "support/memory_byte_source.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::bedrock;
using test::event;

namespace {

// Takes the chunks as they are, so a caller can also put a CoreError among them to play a failed
// read.
std::vector<std::string> read_chunks(std::deque<transport::ByteStreamItem> chunks) {
  core::StreamResult result;
  result.stream = converse_stream_reader({"m-1", "req-1", "Tue, 01 Dec 2026 10:00:00 GMT"},
                                         test::memory_stream(std::move(chunks)));
  return test::drain(result);
}

// The chunk size must not be 0, or the loop would not advance. With the default SIZE_MAX the first
// step already passes the end, so the body goes out as one piece; an empty body gives no chunk at
// all.
std::vector<std::string> read_body(const std::string& body, std::size_t chunk = SIZE_MAX) {
  std::deque<transport::ByteStreamItem> chunks;
  for (std::size_t at = 0; at < body.size(); at += chunk) chunks.emplace_back(body.substr(at, chunk));
  return read_chunks(std::move(chunks));
}

std::string joined(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) out += f;
  return out;
}

// The order is request id, timestamp, model id. It must be defined before kAnswerParts, which
// copies it during static initialization, and that runs in order of definition within a file.
const std::string kHead = "ResponseMetadata req-1 Tue, 01 Dec 2026 10:00:00 GMT m-1";

// A recorded answer's shape: text, reasoning with a signature, a tool call
// whose input arrives in pieces, then the stop and the usage.
const std::vector<std::string> kBedrockStreamAnswer = {
    event("messageStart", R"({"role":"assistant","p":"abcdef"})"),
    event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":"Let me think"}},"p":"ab"})"),
    event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"signature":"sig-1"}}})"),
    event("contentBlockStop", R"({"contentBlockIndex":0})"),
    event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":"Hello"}})"),
    event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":""}})"),
    event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":" there"}})"),
    event("contentBlockStop", R"({"contentBlockIndex":1})"),
    event("contentBlockStart", R"({"contentBlockIndex":2,"start":{"toolUse":{"toolUseId":"tooluse_1","name":"weather"}}})"),
    event("contentBlockDelta", R"({"contentBlockIndex":2,"delta":{"toolUse":{"input":"{\"city\":"}}})"),
    event("contentBlockDelta", R"({"contentBlockIndex":2,"delta":{"toolUse":{"input":"\"Paris\"}"}}})"),
    event("contentBlockStop", R"({"contentBlockIndex":2})"),
    event("messageStop", R"({"stopReason":"tool_use"})"),
    event("metadata", R"({"usage":{"inputTokens":12,"outputTokens":7,"totalTokens":19},"metrics":{"latencyMs":5},"trace":{"t":1}})"),
};

// What the frames above turn into. The reasoning and text blocks have no contentBlockStart, so
// their first delta opens them. The signature and the empty text delta give no part of their own.
// The two tool input pieces are passed on as they come and then joined to {"city":"Paris"} for the
// ToolCall, which follows ToolInputEnd. The trace sent after the stop ends up in Finish.
const std::vector<std::string> kAnswerParts = {
    "StreamStart warnings=0",
    kHead,
    "ReasoningStart 0",
    R"(ReasoningDelta 0 "Let me think")",
    "ReasoningEnd 0",
    "TextStart 1",
    R"(TextDelta 1 "Hello")",
    R"(TextDelta 1 " there")",
    "TextEnd 1",
    "ToolInputStart tooluse_1 weather",
    R"(ToolInputDelta tooluse_1 "{\"city\":")",
    R"(ToolInputDelta tooluse_1 "\"Paris\"}")",
    "ToolInputEnd tooluse_1",
    R"(ToolCall tooluse_1 weather {"city":"Paris"})",
    R"(Finish tool-calls/tool_use in=12 out=7 {"amazonBedrock":{"trace":{"t":1}},"bedrock":{"trace":{"t":1}}})",
};

}  // namespace

// Chunk borders carry no meaning. Pieces of 1, 2 and 7 bytes cut even the 12-byte prelude of a
// frame, and 64-byte pieces can hold the end of one frame and the start of the next, so the reader
// has to keep partial frames between reads.
TEST(ConverseStream, RecordedAnswerGivesTheSamePartsHoweverItIsCut) {
  const std::string body = joined(kBedrockStreamAnswer);
  EXPECT_EQ(read_body(body), kAnswerParts);
  for (std::size_t chunk : {1u, 2u, 7u, 64u}) EXPECT_EQ(read_body(body, chunk), kAnswerParts) << chunk;
}

TEST(ConverseStream, SizeHintIsZeroOnceEnded) {
  core::StreamResult result;
  std::deque<transport::ByteStreamItem> chunks;
  chunks.emplace_back(joined(kBedrockStreamAnswer));
  result.stream = converse_stream_reader({"m-1", "req-1", "d"}, test::memory_stream(std::move(chunks)));
  // No upper bound can be given while parts may still come. Once next() has returned nothing, the
  // bound is exactly 0.
  EXPECT_EQ(result.stream->size_hint(), (core::SizeHint{0, std::nullopt}));
  while (transport::block_on(result.stream->next())) {
  }
  EXPECT_EQ(result.stream->size_hint(), (core::SizeHint{0, 0}));
}

TEST(ConverseStream, ReasoningSignatureGoesOnTheEnd) {
  core::StreamResult result;
  // The signature frame is sent twice to show that signature pieces are appended: "sig-1" and
  // "sig-1" give "sig-1sig-1". There is no messageStop, so the stream also ends with an error,
  // which the loop below passes over.
  result.stream = converse_stream_reader({"m", std::nullopt, std::nullopt},
                                         test::memory_stream({joined({kBedrockStreamAnswer[1], kBedrockStreamAnswer[2], kBedrockStreamAnswer[2], kBedrockStreamAnswer[3]})}));
  std::optional<core::Json> metadata;
  transport::block_on([&]() -> boost::asio::awaitable<void> {
    while (auto item = co_await result.stream->next())
      if (const auto* end = std::get_if<core::StreamPart::ReasoningEnd>(&std::get<core::StreamPart>(*item).value))
        metadata = end->provider_metadata;
  }());
  ASSERT_TRUE(metadata);
  EXPECT_EQ(core::to_json_text(*metadata),
            R"({"amazonBedrock":{"signature":"sig-1sig-1"},"bedrock":{"signature":"sig-1sig-1"}})");
}

// Each case is one body and the parts it must give. Deltas go to the open text block whatever
// their index: in the first case the text sent for index 4 arrives in block 0. In the second, a
// tool without an id is named after its index, "call-3", the input for index 9 is dropped because
// no tool is open there, and "{oops" is still passed on as a delta while the final call gets {}.
TEST(ConverseStream, BlocksAndStops) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    // The first two parts are the same in each case and are added in the loop below.
    std::vector<std::string> parts;  // after the head
  };
  // In the third case the first messageStop has no stopReason: its stop sequence is kept, but the
  // text stays open until the second one. In the fourth, text and reasoning are tracked apart, so
  // a new reasoning block ends the earlier reasoning but not the text; the stop then closes text,
  // reasoning and tool input in that order.
  const std::vector<Case> cases = {
      {"a start without index or start member opens text at the next index",
       {event("contentBlockStart", R"({})"), event("contentBlockDelta", R"({"contentBlockIndex":4,"delta":{"text":"x"}})"),
        event("messageStop", R"({"stopReason":"end_turn"})")},
       {"TextStart 0", R"(TextDelta 0 "x")", "TextEnd 0", "Finish stop/end_turn in=- out=- -"}},
      {"tool without id, input that is no JSON",
       {event("contentBlockStart", R"({"contentBlockIndex":3,"start":{"toolUse":{"name":"t"}}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":3,"delta":{"toolUse":{"input":"{oops"}}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":9,"delta":{"toolUse":{"input":"lost"}}})"),
        event("contentBlockStop", R"({"contentBlockIndex":3})"), event("messageStop", R"({"stopReason":"tool_use"})")},
       {"ToolInputStart call-3 t", R"(ToolInputDelta call-3 "{oops")", "ToolInputEnd call-3", "ToolCall call-3 t {}",
        "Finish tool-calls/tool_use in=- out=- -"}},
      {"stop sequence, a stop without reason closes nothing, unreadable usage",
       {event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"a"}})"),
        event("messageStop", R"({"additionalModelResponseFields":{"delta":{"stop_sequence":"END"}}})"),
        event("metadata", R"({"usage":{"inputTokens":"many"}})"), event("unknownEvent", R"({})"),
        event("messageStop", R"({"stopReason":"stop_sequence"})")},
       {"TextStart 0", R"(TextDelta 0 "a")", "TextEnd 0",
        R"(Finish stop/stop_sequence in=- out=- {"amazonBedrock":{"stopSequence":"END"},"bedrock":{"stopSequence":"END"}})"}},
      {"a text or reasoning block started anew ends the open one; a tool input cut short ends without its call",
       {event("contentBlockStart", R"({"contentBlockIndex":0,"start":{}})"),
        event("contentBlockStart", R"({"contentBlockIndex":1,"start":{}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":2,"delta":{"reasoningContent":{"text":"a"}}})"),
        event("contentBlockDelta", R"({"contentBlockIndex":3,"delta":{"reasoningContent":{"text":"b"}}})"),
        event("contentBlockStart", R"({"contentBlockIndex":4,"start":{"toolUse":{"toolUseId":"t1","name":"f"}}})"),
        event("messageStop", R"({"stopReason":"tool_use"})")},
       {"TextStart 0", "TextEnd 0", "TextStart 1", "ReasoningStart 2", R"(ReasoningDelta 2 "a")", "ReasoningEnd 2",
        "ReasoningStart 3", R"(ReasoningDelta 3 "b")", "ToolInputStart t1 f", "TextEnd 1", "ReasoningEnd 3",
        "ToolInputEnd t1", "Finish tool-calls/tool_use in=- out=- -"}},
      {"a payload that is no JSON fails the stream",
       {event("contentBlockDelta", "not json"), event("messageStop", R"({"stopReason":"max_tokens"})")},
       {"Error JSON parse error: expected ident at line 1 column 2", "Finish error/- in=- out=- -"}},
      {"members no event reads are skipped however deep they nest; a repeated key fails",
       {event("messageStop", R"({"stopReason":"max_tokens","x":)" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}"),
        event("metadata", R"({"usage":{},"usage":{}})")},
       {"Error invalid response data: duplicate field `usage` at line 1 column 19", "Finish error/- in=- out=- -"}},
  };
  // In the last two cases the error decides the finish reason, wherever the max_tokens stop
  // stands. "not json" starts like null and fails at its second character, hence column 2. In
  // {"usage":{},"usage":{}} the second key ends at column 19, where the repeat is reported; the
  // stop before it was read without trouble despite 100000 nested brackets in a member that is
  // skipped.
  for (const auto& c : cases) {
    auto expected = std::vector<std::string>{"StreamStart warnings=0", kHead};
    expected.insert(expected.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(read_body(joined(c.frames)), expected) << c.name;
  }
}

TEST(ConverseStream, ExceptionsAndDamageEndWithAnError) {
  // Leaves text block 0 open, so whatever goes wrong after it must also produce a TextEnd.
  const std::string text = event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"par"}})");
  // The four parts that come before the error when a body starts with that frame, so the Error is
  // expected at index 4.
  const std::vector<std::string> before = {"StreamStart warnings=0", kHead, "TextStart 0", R"(TextDelta 0 "par")"};

  // The error, then the open blocks end, then Finish with what was gathered.
  auto parts = read_body(event("contentBlockDelta", R"({"contentBlockIndex":5,"delta":{"reasoningContent":{"text":"hm"}}})") +
                         event("metadata", R"({"trace":{"t":1}})") + text +
                         test::exception_frame("throttlingException", R"({"message":"Too many requests"})") +
                         event("messageStop", R"({"stopReason":"end_turn"})"));
  // The trace frame gives no part, so six parts precede the Error at index 6. The messageStop
  // after the exception is not read, otherwise Finish would say end_turn. Text is closed before
  // reasoning, although the reasoning was opened first.
  ASSERT_EQ(parts.size(), 10u);
  EXPECT_EQ(parts[2], "ReasoningStart 5");
  // rfind with position 0 matches only at the very start, so this asks whether the summary begins
  // with "Error ".
  EXPECT_EQ(parts[6].rfind("Error ", 0), 0u);
  EXPECT_NE(parts[6].find("Too many requests"), std::string::npos);
  EXPECT_EQ(parts[7], "TextEnd 0");
  EXPECT_EQ(parts[8], "ReasoningEnd 5");
  EXPECT_EQ(parts[9], R"(Finish error/- in=- out=- {"amazonBedrock":{"trace":{"t":1}},"bedrock":{"trace":{"t":1}}})");

  // The code and retry flag of the service's exceptions.
  for (const auto& [type, retryable] : std::vector<std::pair<std::string, bool>>{
           {"throttlingException", true}, {"serviceUnavailableException", true},
           {"modelStreamErrorException", false}, {"validationException", false}}) {
    core::StreamResult result;
    result.stream = converse_stream_reader({"m", std::nullopt, std::nullopt},
                                           test::memory_stream({test::exception_frame(type, R"({"message":"m"})")}));
    // Holds a copy of the error, since the part it came from is gone after its loop step.
    std::optional<core::CoreError> error;
    transport::block_on([&]() -> boost::asio::awaitable<void> {
      while (auto item = co_await result.stream->next())
        if (auto* e = std::get_if<core::StreamPart::Error>(&std::get<core::StreamPart>(*item).value)) error = e->error;
    }());
    ASSERT_TRUE(error) << type;
    EXPECT_EQ(error->kind(), core::CoreErrorKind::ApiCall);
    EXPECT_EQ(error->api()->provider_code, type);
    // Throttling and an unavailable service may pass, so they are marked as worth a retry; a model
    // stream error and a validation error are not.
    EXPECT_EQ(error->api()->is_retryable, retryable) << type;
  }

  // Bytes that are not UTF-8 in an exception's headers or payload reach the
  // Error part as U+FFFD, so that the part is still written as JSON.
  for (const auto& [frame, code, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {test::exception_frame("throttli\xff", "{\"message\":\"sl\xffow\"}"), "throttli\xEF\xBF\xBD",
            "sl\xEF\xBF\xBDow"},
           {test::frame(test::str_header(":message-type", "error") + test::str_header(":error-code", "x") +
                            test::str_header(":error-message", "b\xc3oom"),
                        "\xff"),
            "x", "b\xEF\xBF\xBDoom"}}) {
    core::StreamResult result;
    result.stream = converse_stream_reader({"m", std::nullopt, std::nullopt}, test::memory_stream({frame}));
    // The whole part is kept here, not just its error, because it is serialized below.
    std::optional<core::StreamPart> error;
    transport::block_on([&]() -> boost::asio::awaitable<void> {
      while (auto item = co_await result.stream->next()) {
        auto& part = std::get<core::StreamPart>(*item);
        if (std::holds_alternative<core::StreamPart::Error>(part.value)) error = std::move(part);
      }
    }());
    ASSERT_TRUE(error) << code;
    const auto& api = *std::get<core::StreamPart::Error>(error->value).error.api();
    EXPECT_EQ(api.provider_code, code);
    // Only the bad byte is replaced. In "b\xc3oom" the byte 0xC3 announces a second byte, but "o"
    // cannot be one, so the result is "b", U+FFFD, "oom". In that frame the payload is no JSON
    // either, and the message is taken from the :error-message header.
    EXPECT_EQ(api.message, message);
    std::string text;
    core::serialize_stream_part(*error, text);
    // Parsing the written text again shows that it is valid JSON, which raw bytes outside UTF-8
    // would prevent.
    EXPECT_NO_THROW(core::parse_json_value(text)) << text;
  }

  // An error message carried in headers only.
  parts = read_body(test::frame(test::str_header(":message-type", "error") + test::str_header(":error-code", "InternalFailure") +
                                    test::str_header(":error-message", "boom"),
                                ""));
  // Nothing was open before this frame, so the error directly follows StreamStart and
  // ResponseMetadata, at index 2.
  EXPECT_NE(parts.at(2).find("boom"), std::string::npos) << parts.at(2);

  // A damaged checksum, a body that stops inside a frame or before any stop
  // reason, and a failed read are errors, not a normal end.
  std::string damaged = text + event("messageStop", R"({"stopReason":"end_turn"})");
  // The last four bytes of a frame are its checksum, so flipping one bit here spoils the
  // messageStop frame and leaves the text frame before it intact.
  damaged[damaged.size() - 1] ^= 1;
  // The second body stops 20 bytes into a frame, after its 12-byte prelude. The third consists of
  // whole frames but has no stop reason.
  for (const std::string& body : {damaged, text + text.substr(0, 20), text}) {
    parts = read_body(body);
    // Three parts follow the first four: Error, TextEnd and Finish.
    ASSERT_EQ(parts.size(), before.size() + 3);
    EXPECT_EQ(parts[4].rfind("Error ", 0), 0u) << parts[4];
    EXPECT_EQ(parts[5], "TextEnd 0");
    EXPECT_EQ(parts.back(), "Finish error/- in=- out=- -");
  }
  // The failed read comes as an item of the byte stream, behind a good chunk whose parts are still
  // delivered first.
  parts = read_chunks({text, core::CoreError::invalid_response_data("connection reset")});
  EXPECT_NE(parts.at(4).find("connection reset"), std::string::npos);
  EXPECT_EQ(parts.at(5), "TextEnd 0");
}

// What the reader keeps that it once lost: text with bytes that are not
// UTF-8, the frames after one whose headers cannot be read, redacted
// reasoning, cited sources, and the request's warnings.
TEST(ConverseStream, KeepsWhatItOnceDropped) {
  // 0xC3 is cut off from its second byte by the closing quote. It becomes U+FFFD, and the quote
  // still ends the JSON string.
  const std::string bad_utf8 = event("contentBlockDelta", "{\"contentBlockIndex\":0,\"delta\":{\"text\":\"caf\xc3\"}}");
  // This frame gives no part: its "?" is missing from the expected list, while the "!" of the next
  // frame is there.
  const std::string unreadable_headers =
      test::frame(test::str_header(":message-type", "event") + test::header("x", 10, ""), R"({"delta":{"text":"?"}})");
  const std::string later = event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"!"}})");
  // Redacted content opens a reasoning block but brings no text, so a start and an end come out
  // with no delta between them. The data itself travels in the metadata of the end.
  const std::string redacted = event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"reasoningContent":{"redactedContent":"AAEC"}}})");
  // A citation becomes a Source at once and opens no block for index 2. This one has a title and
  // no url; the web citation after it has a url and no title, and its domain is not used as one.
  const std::string citation = event(
      "contentBlockDelta",
      R"({"contentBlockIndex":2,"delta":{"citation":{"title":"Report","sourceContent":[{"text":"q"}],"location":{"documentChar":{"documentIndex":0,"start":1,"end":5}}}}})");
  const std::string web = event(
      "contentBlockDelta",
      R"({"contentBlockIndex":2,"delta":{"citation":{"location":{"web":{"url":"https://a.example","domain":"a.example"}}}}})");
  const std::string stop = event("messageStop", R"({"stopReason":"end_turn"})");

  core::StreamResult result;
  std::deque<transport::ByteStreamItem> chunks;
  // The contentBlockStop closes only reasoning block 1. Text block 0 stays open through the
  // reasoning and the citations until messageStop ends it, so TextEnd comes after both sources.
  chunks.emplace_back(bad_utf8 + unreadable_headers + later + redacted + event("contentBlockStop", R"({"contentBlockIndex":1})") +
                      citation + web + stop);
  // The fourth member holds the warnings of the request, which StreamStart hands on: one here,
  // hence warnings=1.
  result.stream = converse_stream_reader({"m", std::nullopt, std::nullopt, {core::Warning::Other{"w"}}},
                                         test::memory_stream(std::move(chunks)));
  std::vector<std::string> parts;
  std::optional<core::Json> redacted_metadata;
  transport::block_on([&]() -> boost::asio::awaitable<void> {
    while (auto item = co_await result.stream->next()) {
      parts.push_back(test::summarize(*item));
      if (const auto* end = std::get_if<core::StreamPart::ReasoningEnd>(&std::get<core::StreamPart>(*item).value))
        redacted_metadata = end->provider_metadata;
    }
  }());
  EXPECT_EQ(parts, (std::vector<std::string>{"StreamStart warnings=1", "ResponseMetadata - - m", "TextStart 0",
                                             "TextDelta 0 \"caf\xef\xbf\xbd\"", R"(TextDelta 0 "!")", "ReasoningStart 1",
                                             "ReasoningEnd 1", "Source 0 - Report", "Source 1 https://a.example -",
                                             "TextEnd 0", "Finish stop/end_turn in=- out=- -"}));
  ASSERT_TRUE(redacted_metadata);
  EXPECT_EQ(core::to_json_text(*redacted_metadata),
            R"({"amazonBedrock":{"redactedData":"AAEC"},"bedrock":{"redactedData":"AAEC"}})");
}
