/*
 * Checks a model that answers from recorded exchanges instead of a service. The helpers write
 * recordings as JSON lines; the model made from them picks the one closest to the call and
 * rebuilds an answer from its stored body. The later tests skip the picking and hand bodies
 * straight to replay_generate_result and replay_stream_parts, each of which takes a blocking body
 * as well as an event stream.
 */
#include "core/replay/mock_replay_model.hpp"

#include <gtest/gtest.h>

#include "support/chat_support.hpp"
#include "core/recording/recording_events.hpp"
#include "transport/runtime.hpp"

using namespace drelvo::core;
using drelvo::test::error_of;
using drelvo::test::user_says;

namespace {

// Builds one recording with a single exchange and returns it as a line that already ends in a
// newline, so calls can be joined with + to make a whole file.
std::string replay_line(const std::string& model, const std::string& said, const std::string& body,
                 const char* temperature = nullptr, std::uint16_t status = 200) {
  CallOptions o = user_says(said.c_str());
  Recording r = new_recording("c", input_record_from_options(o), ProviderRecord{"openai", model});
  // The temperature is given as JSON text and put straight into the recorded options; a null
  // pointer leaves the option out, which the scorer can tell from a set one.
  if (temperature) r.input.options["temperature"] = Json::parse(temperature);
  HttpExchange e;
  e.response = ResponseRecord{status, {}, body, std::nullopt, std::nullopt};
  r.exchanges.push_back(e);
  std::string text = recording_json_line(r);
  return text;
}

// The text goes into the JSON as it is, so it must not hold quotes, backslashes or control
// characters.
std::string completion(const std::string& text) {
  return R"({"id":"r1","model":"m","choices":[{"message":{"content":")" + text +
         R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2}})";
}

// Expects the first item to be text: at() throws on an empty answer and std::get on any other
// kind. Failures of the model itself pass through to error_of.
std::string replay_answer(const MockReplayModel& m, CallOptions o) {
  const GenerateResult r = drelvo::transport::block_on(m.do_generate(o));
  return std::get<OutputContent::Text>(r.content.at(0).value).text;
}

}  // namespace

TEST(MockReplay, ReadingRecordingFiles) {
  EXPECT_EQ(error_of([] { parse_recordings_jsonl(" \n\r\n"); }).display(), "invalid argument: no recordings");
  const std::string bad = error_of([] { parse_recordings_jsonl(replay_line("a", "x", "{}") + "\n{oops\n"); }).display();
  // rfind with start position 0 can only match at the beginning, so this is a prefix test; the
  // parser's own message after it is left open.
  EXPECT_EQ(bad.rfind("invalid argument: recordings line 3: ", 0), 0u) << bad;
  std::string crlf = replay_line("a", "x", "{}");
  // Puts the carriage return before the closing newline, giving a CRLF line end.
  crlf.insert(crlf.size() - 1, "\r");
  EXPECT_EQ(parse_recordings_jsonl(crlf + crlf).size(), 2u);
}

TEST(MockReplay, TheScorerPicksTheClosestRecordingOfItsModel) {
  // The second line asks the same question of model "b" and must never be picked. The last one
  // repeats the third exactly, to show which of two equal matches wins.
  const auto model = make_mock_replay_model(replay_line("a", "What is the capital of France?", completion("first")) +
                                            replay_line("b", "What is the capital of Spain?", completion("other model")) +
                                            replay_line("a", "What is the capital of Spain?", completion("Madrid")) +
                                            replay_line("a", "What is the capital of Spain?", completion("warm"), "0.7") +
                                            replay_line("a", "What is the capital of Spain?", completion("later copy")));
  EXPECT_EQ(model->model_id(), "a");
  // Three recordings of model "a" hold this question. The one with a temperature loses because the
  // call sets none, and of the two equal ones the earlier wins.
  EXPECT_EQ(replay_answer(*model, user_says("What is the capital of Spain?")), "Madrid");
  EXPECT_EQ(replay_answer(*model, user_says("What is the capital of France?")), "first");
  CallOptions warm = user_says("What is the capital of Spain?");
  warm.temperature = 0.7;
  EXPECT_EQ(replay_answer(*model, warm), "warm");
  // An input that matches nothing is an error; the model does not fall back to some recording.
  EXPECT_EQ(error_of([&] { replay_answer(*model, user_says("zzz")); }).display(),
            "invalid argument: mock replay: no scoring match for this input");
}

TEST(MockReplay, AnswerErrors) {
  // Building the model from a failed exchange works; the 500 status is only refused when a call
  // picks that recording.
  const auto failed = make_mock_replay_model(replay_line("a", "x", completion("no"), nullptr, 500));
  EXPECT_EQ(error_of([&] { replay_answer(*failed, user_says("x")); }).display(),
            "invalid argument: mock replay: recording has no successful (2xx, finalized, error-free) response");
  // 4294967296 is 2 to the power 32, one more than a u32 holds. The count is refused, not wrapped
  // round to 0.
  EXPECT_NE(error_of([] { replay_generate_result(R"({"usage":{"prompt_tokens":4294967296},"choices":[{"message":{}}]})"); })
                .display()
                .find("mock replay: usage 'prompt_tokens' overflows u32: 4294967296"),
            std::string::npos);
  EXPECT_EQ(error_of([] { replay_generate_result(R"({"choices":[]})"); }).display(),
            "unsupported functionality: mock replay: response is not an OpenAI chat.completions body (no choices[0].message)");
  // These are well-formed events with CRLF line ends, but neither has the shape of a chat
  // completion chunk.
  EXPECT_EQ(error_of([] { replay_stream_parts("data: {\"a\":1}\r\n\r\ndata: {\"b\":2}\r\n\r\n"); }).display(),
            "unsupported functionality: mock replay: response is not an OpenAI chat.completions SSE stream");
}

TEST(MockReplay, GenerateReadsToolCallsAndFinishReasons) {
  const GenerateResult r = replay_generate_result(
      R"({"id":"x","choices":[{"message":{"content":null,"tool_calls":[{"id":"t1","function":{"name":"f","arguments":"not json"}}]},"finish_reason":"tool_calls"}]})");
  // The null content adds no text item, so the call is the only one.
  ASSERT_EQ(r.content.size(), 1u);
  const auto& call = std::get<OutputContent::ToolCall>(r.content[0].value);
  EXPECT_EQ(call.input, Json("not json"));
  EXPECT_EQ(r.finish_reason.unified, UnifiedFinishReason::ToolCalls);
  // A null message is still an answer, with the finish reason Other as none was given.
  EXPECT_EQ(replay_generate_result(R"({"choices":[{"message":null}]})").finish_reason.unified, UnifiedFinishReason::Other);
}

TEST(MockReplay, StreamsAreRebuiltFromTheEvents) {
  // The first tool call event has empty arguments and yields a start but no delta. The text block
  // stays open during the call and ends just before it.
  const std::string body = drelvo::test::sse_body({
      R"({"id":"s","model":"m","choices":[{"delta":{"reasoning_content":"think"}}]})",
      R"({"choices":[{"delta":{"content":"Hi"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t","function":{"name":"f","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a\":1}"}}]}}]})",
      R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":1}})",
      "[DONE]"});
  std::vector<std::string> got;
  for (const StreamPart& p : replay_stream_parts(body)) got.push_back(drelvo::test::summarize(StreamItem(p)));
  const std::vector<std::string> want = {
      "StreamStart warnings=0", "ResponseMetadata s - m", "ReasoningStart reasoning-0",
      "ReasoningDelta reasoning-0 \"think\"", "ReasoningEnd reasoning-0", "TextStart 0", "TextDelta 0 \"Hi\"",
      "ToolInputStart t f", "ToolInputDelta t \"{\\\"a\\\":1}\"", "TextEnd 0", "ToolInputEnd t"};
  // The ToolCall and Finish parts must follow the listed ones. Checking the size first keeps the
  // iterator range and the index below within bounds.
  ASSERT_GE(got.size(), want.size() + 2);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
  EXPECT_EQ(got[want.size()].rfind("ToolCall t f", 0), 0u) << got[want.size()];
  EXPECT_EQ(got.back().rfind("Finish stop", 0), 0u) << got.back();
  EXPECT_NE(got.back().find("in=5 out=1"), std::string::npos) << got.back();
}

TEST(MockReplay, AnswersOfTheOtherKind) {
  // A blocking answer replayed as a stream: each item as one block.
  std::vector<std::string> got;
  // The body is a single JSON object, not an event stream, and the same function takes it.
  for (const StreamPart& p : replay_stream_parts(
           R"({"id":"x","model":"m","choices":[{"message":{"content":"Hi","tool_calls":[{"id":"t","function":{"name":"f","arguments":"{\"a\":1}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":5}})"))
    got.push_back(drelvo::test::summarize(StreamItem(p)));
  const std::vector<std::string> want = {"StreamStart warnings=0", "ResponseMetadata x - m", "TextStart 0",
                                         "TextDelta 0 \"Hi\"", "TextEnd 0", "ToolInputStart t f",
                                         "ToolInputDelta t \"{\\\"a\\\":1}\"", "ToolInputEnd t"};
  ASSERT_EQ(got.size(), want.size() + 2);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
  EXPECT_EQ(got[want.size()].rfind("ToolCall t f", 0), 0u) << got[want.size()];
  EXPECT_EQ(got.back().rfind("Finish tool-calls", 0), 0u) << got.back();

  // A streamed answer replayed as a blocking call: the blocks' texts joined.
  const GenerateResult r = replay_generate_result(drelvo::test::sse_body(
      {R"({"id":"s","choices":[{"delta":{"content":"Hel"}}]})", R"({"choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}]})",
       "[DONE]"}));
  ASSERT_EQ(r.content.size(), 1u);
  EXPECT_EQ(std::get<OutputContent::Text>(r.content[0].value).text, "Hello");
  EXPECT_EQ(r.finish_reason.unified, UnifiedFinishReason::Stop);
  // The id was sent in the first event only and holds for the whole answer.
  EXPECT_EQ(r.response.id, "s");
}
