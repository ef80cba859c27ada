/*
 * Checks how a model's answer is turned into OpenAI's chat completion format, both whole and as a
 * stream of chunks. The first two tests build a GenerateResult, convert it and compare the
 * serialized JSON; the others feed a list of stream parts through OpenAIChunkStream and compare
 * the chunks it yields. Generated ids and times are overwritten with fixed values before
 * comparing, since they differ on each run. The helpers build the expected chunk texts from one
 * common head, so a change of field order shows up in nearly all cases.
 */
#include "core/generate/openai_output.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/model/refusal.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::core;

namespace {

// The finish reason is set to Stop so that all content cases share the same ending.
GenerateResult output_answer(std::vector<OutputContent> content) {
  GenerateResult r;
  r.content = std::move(content);
  r.finish_reason.unified = UnifiedFinishReason::Stop;
  return r;
}

// The completion without its generated id and time.
std::string shape(ChatCompletion c) {
  // The argument is a copy, so the caller's completion keeps its real id and time.
  c.id = "ID";
  c.created = 0;
  return serialize_chat_completion(c);
}

// Drains the stream until it yields nothing and returns each chunk as text. An error inside the
// stream passes through as an exception, so the error test drives the stream itself.
std::vector<std::string> chunks(std::deque<StreamItem> items, bool include_usage = true, bool include_reasoning = true) {
  OpenAIChunkStream s(std::make_unique<ListPartStream>(std::move(items)), "m1", include_usage, include_reasoning);
  std::vector<std::string> out;
  while (auto c = transport::block_on(s.next())) {
    // Only generated ids, known by their prefix, are replaced. An id sent by the service stays
    // visible, which the metadata cases depend on.
    c->id = c->id.rfind("chatcmpl-", 0) == 0 ? "ID" : c->id;
    c->created = 0;
    out.push_back(serialize_chat_completion_chunk(*c));
  }
  return out;
}

StreamItem output_part(StreamPart p) { return StreamItem(std::move(p)); }

const char* kOutputHead = R"({"id":"ID","object":"chat.completion.chunk","created":0,"model":"m1","choices":[{"index":0,"delta":)";
// The finish argument is raw JSON and is pasted in as it is, so a reason has to bring its own
// quotes, while the default null has none.
std::string chunk(const std::string& delta, const char* finish = "null") {
  return kOutputHead + delta + R"(,"finish_reason":)" + finish + "}]}";
}
const std::string kRole = chunk(R"({"role":"assistant","content":""})");

}  // namespace

TEST(OpenAICompletion, ContentWalk) {
  // No count known: no usage, rather than counts of 0.
  const char* tail = R"(,"usage":null})";
  // Content is null when only tool calls or a refusal came, but an empty string when nothing came.
  // A null tool input is written as "{}", because arguments must be the text of a JSON value. A
  // source adds its URL on a new line and an annotation; the document source has no URL, so it
  // adds only an annotation with empty fields. A tool result also starts a new line, yet the text
  // after it follows with no break, giving "v" and then y. Reasoning has a field of its own.
  struct Case {
    std::vector<OutputContent> content;
    std::string message;
  } cases[] = {
      {{OutputContent::Text{"hi", std::nullopt}}, R"({"role":"assistant","content":"hi"})"},
      {{}, R"({"role":"assistant","content":""})"},
      {{OutputContent::ToolCall{"c1", "get", parse_json_value(R"({"q":1})"), {}, {}, {}, {}}},
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"get","arguments":"{\"q\":1}"}}]})"},
      {{OutputContent::ToolCall{"c1", "get", Json(nullptr), {}, {}, {}, {}}},
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"get","arguments":"{}"}}]})"},
      {{OutputContent::Text{"x", {}}, OutputContent::Source{"s", "url", "https://a", "A", {}},
        OutputContent::Source{"t", "document", {}, {}, {}}},
       R"({"role":"assistant","content":"x\nhttps://a","annotations":[{"type":"url_citation","url_citation":{"url":"https://a","title":"A","start_index":0,"end_index":0}},)"
       R"({"type":"url_citation","url_citation":{"url":"","title":"","start_index":0,"end_index":0}}]})"},
      {{OutputContent::Text{"I can't.", refusal_metadata()}},
       R"({"role":"assistant","content":null,"refusal":"I can't."})"},
      {{OutputContent::Text{"a", {}}, OutputContent::Text{"b", refusal_metadata()}},
       R"({"role":"assistant","content":"a","refusal":"b"})"},
      {{OutputContent::Text{"x", {}}, OutputContent::ToolResult{"c", "lookup", Json("v"), true, {}, {}, {}},
        OutputContent::Text{"y", {}}},
       R"({"role":"assistant","content":"x\n[tool error: lookup] \"v\"y"})"},
      {{OutputContent::File{GeneratedFileData::Data{FileData::Binary{{104, 105}}}, "image/png", {}}},
       R"({"role":"assistant","content":"data:image/png;base64,aGk="})"},
      {{OutputContent::Reasoning{"think", {}}, OutputContent::Text{"a", {}}},
       R"({"role":"assistant","content":"a","reasoning_content":"think"})"},
  };
  for (auto& c : cases) {
    const auto text = shape(to_openai_chat_completion(output_answer(c.content), "m1"));
    // The whole text is compared, so a field that should have been left out, such as an empty
    // tool_calls, fails the case as well.
    EXPECT_EQ(text, std::string(R"({"id":"ID","object":"chat.completion","created":0,"model":"m1","choices":[{"index":0,"message":)") +
                        c.message + R"(,"finish_reason":"stop"}])" + tail)
        << c.message;
  }
}

TEST(OpenAICompletion, IdsModelFinishReasonsAndUsage) {
  GenerateResult r = output_answer({});
  r.response.id = "resp-9";
  r.response.model_id = "served";
  // The total is 3 + 5 = 8. The cached, cache-write and reasoning counts are reported as details
  // and are not added again.
  r.usage.input_tokens.total = 3;
  r.usage.input_tokens.cache_read = 1;
  r.usage.input_tokens.cache_write = 2;
  r.usage.output_tokens.total = 5;
  r.usage.output_tokens.reasoning = 4;
  r.provider_metadata = parse_json_value(R"({"openai":{"logprobs":{"content":[]}}})");
  const ChatCompletion c = to_openai_chat_completion(r, "m1");
  EXPECT_EQ(c.id, "resp-9");
  EXPECT_EQ(c.model, "served");
  // Usage is the last field, so everything from its name to the end can be compared without the id
  // and time before it.
  EXPECT_EQ(serialize_chat_completion(c).substr(serialize_chat_completion(c).find("\"usage\"")),
            R"("usage":{"prompt_tokens":3,"completion_tokens":5,"total_tokens":8,"prompt_tokens_details":{"cached_tokens":1,"cache_write_tokens":2},"completion_tokens_details":{"reasoning_tokens":4}}})");
  // An object that already has content is passed on without a second wrapper.
  EXPECT_EQ(c.choices[0].logprobs, parse_json_value(R"({"content":[]})"));
  // Readers keep the token list alone; OpenAI's shape wraps it.
  for (const char* kept : {R"([{"token":"a"}])", "null"}) {
    r.provider_metadata = Json{{"openai", {{"logprobs", parse_json_value(kept)}}}};
    EXPECT_EQ(to_openai_chat_completion(r, "m1").choices[0].logprobs, Json({{"content", parse_json_value(kept)}})) << kept;
  }
  // A value that is neither an object, a list nor null cannot be put into that shape and is
  // dropped.
  r.provider_metadata = parse_json_value(R"({"openai":{"logprobs":7}})");
  EXPECT_EQ(to_openai_chat_completion(r, "m1").choices[0].logprobs, std::nullopt);

  const std::string a = new_completion_id(), b = new_completion_id();
  // The prefix chatcmpl- has 9 characters and 24 more follow, 33 in all.
  EXPECT_EQ(a.size(), 9u + 24u);
  // The last 12 characters are compared, so two ids made one right after the other must differ in
  // their tail and not just near the start.
  EXPECT_NE(a.substr(21), b.substr(21));

  // The provider's raw reason is used only when the unified one is Other: end_turn passes through
  // there but is ignored beside Stop. A raw "stop" beside Other becomes "other", so that a client
  // does not take the answer for a normal end.
  struct Case {
    UnifiedFinishReason unified;
    std::optional<std::string> raw;
    const char* text;
  } reasons[] = {{UnifiedFinishReason::Stop, {}, "stop"},
                 {UnifiedFinishReason::Length, {}, "length"},
                 {UnifiedFinishReason::ContentFilter, {}, "content_filter"},
                 {UnifiedFinishReason::ToolCalls, {}, "tool_calls"},
                 {UnifiedFinishReason::Stop, "end_turn", "stop"},
                 // Never "stop" for an answer that did not end as it should.
                 {UnifiedFinishReason::Error, "insufficient_system_resource", "error"},
                 {UnifiedFinishReason::Error, {}, "error"},
                 {UnifiedFinishReason::Other, "end_turn", "end_turn"},
                 {UnifiedFinishReason::Other, "stop", "other"},
                 {UnifiedFinishReason::Other, {}, "other"}};
  for (const auto& c : reasons) EXPECT_EQ(to_openai_finish_reason({c.unified, c.raw}), c.text);
}

TEST(OpenAIChunks, TextAndFinishWithUsage) {
  StreamPart::Finish f;
  f.finish_reason.unified = UnifiedFinishReason::Stop;
  f.usage.input_tokens.total = 3;
  f.usage.output_tokens.total = 5;
  // The delta after the finish part must not show up: the stream stops reading at the finish.
  const std::deque<StreamItem> items = {output_part(StreamPart::TextDelta{"0", "A", {}}), output_part(StreamPart::TextDelta{"0", "B", {}}),
                                        output_part(f), output_part(StreamPart::TextDelta{"0", "never", {}})};
  const auto usage = R"(,"usage":{"prompt_tokens":3,"completion_tokens":5,"total_tokens":8,"prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{}}})";
  const std::string finish = chunk("{}", "\"stop\"");
  // Usage travels on the finish chunk and not on one of its own. The expected text drops the
  // closing brace of that chunk and appends the usage, whose text ends with the brace again.
  EXPECT_EQ(chunks(items), (std::vector<std::string>{kRole, chunk(R"({"content":"A"})"), chunk(R"({"content":"B"})"),
                                                     finish.substr(0, finish.size() - 1) + usage}));
  // With usage switched off, the same parts end in the plain finish chunk.
  EXPECT_EQ(chunks(items, false).back(), finish);
  // Without a finish part the stream still closes with a finish chunk.
  EXPECT_EQ(chunks({}), (std::vector<std::string>{finish}));
  // Reasoning deltas are dropped entirely when not wanted.
  EXPECT_EQ(chunks({output_part(StreamPart::ReasoningDelta{"r", "t", {}})}, true, false),
            (std::vector<std::string>{finish}));
  // The same part with reasoning wanted brings back the role chunk too. When the delta was dropped
  // above, no role was sent either, as nothing had opened the message.
  EXPECT_EQ(chunks({output_part(StreamPart::ReasoningDelta{"r", "t", {}})}),
            (std::vector<std::string>{kRole, chunk(R"({"reasoning_content":"t"})"), finish}));
}

TEST(OpenAIChunks, ErrorsToolCallsAndMetadata) {
  const std::string finish = chunk("{}", "\"stop\"");
  // An error ends the chunks with the error itself, as the service's own
  // client raises it: an error item, or an Error part (the block ends and
  // Finish behind it are not read).
  for (StreamItem failure : {StreamItem(CoreError::timeout("chunk idle timeout")),
                             output_part(StreamPart::Error{CoreError::timeout("chunk idle timeout")})}) {
    // The stream is built by hand here because the chunks helper would lose what came before the
    // exception. The parts behind the failure are there to show that they are not turned into
    // chunks.
    OpenAIChunkStream s(std::make_unique<ListPartStream>(std::deque<StreamItem>{
                            output_part(StreamPart::TextDelta{"0", "x", {}}), failure, output_part(StreamPart::TextEnd{"0", {}}),
                            output_part(StreamPart::Finish{{UnifiedFinishReason::Error, {}}, {}, {}})}),
                        "m1", true, true);
    EXPECT_TRUE(transport::block_on(s.next()));  // the role
    EXPECT_EQ(transport::block_on(s.next())->choices[0].delta.content, "x");
    try {
      // The text before the failure has already been delivered; the error is raised only when its
      // own turn comes.
      transport::block_on(s.next());
      ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreErrorKind::Timeout);
    }
    // After the throw the stream is over: it yields nothing, neither a finish chunk nor the same
    // error again.
    EXPECT_FALSE(transport::block_on(s.next()));
  }

  // Calls go out whole when complete, their arguments always one JSON text;
  // an input that ends without its call gives nothing.
  const auto tools = chunks({output_part(StreamPart::ToolInputStart{"t0", "cut", {}, {}, {}, {}}),
                             output_part(StreamPart::ToolInputDelta{"t0", "{\"a\"", {}}),
                             output_part(StreamPart::ToolInputEnd{"t0", {}}),
                             output_part(StreamPart::ToolInputStart{"t1", "get", {}, {}, {}, {}}),
                             output_part(StreamPart::ToolInputDelta{"t1", "{\"a\"", {}}),
                             output_part(StreamPart::ToolInputDelta{"t1", ": 1}", {}}),
                             output_part(StreamPart::ToolInputEnd{"t1", {}}),
                             output_part(StreamPart::ToolCall{"t1", "get", parse_json_value(R"({"a":1})"), {}, {}, {}, {}}),
                             output_part(StreamPart::ToolInputStart{"t2", "put", {}, {}, {}, {}}),
                             output_part(StreamPart::ToolInputEnd{"t2", {}}),
                             output_part(StreamPart::ToolCall{"t2", "put", Json::object(), {}, {}, {}, {}}),
                             output_part(StreamPart::ToolInputStart{"t3", "say", {}, {}, {}, {}}),
                             output_part(StreamPart::ToolInputDelta{"t3", "not json", {}}),
                             output_part(StreamPart::ToolCall{"t3", "say", Json("not json"), {}, {}, {}, {}}),
                             output_part(StreamPart::ToolCall{"t4", "ran", Json(nullptr), {}, {}, {}, {}})});
  // Indexes count the calls sent, not the inputs started: t0 ended without its call and takes no
  // number, so t1 gets index 0. The text comes from the complete call and not from the deltas,
  // hence no space after the colon in t1. A plain string is encoded as JSON and gains quotes, and
  // a null input becomes "{}". Neither an input end, as for t3, nor an input start, as for t4, is
  // required.
  EXPECT_EQ(tools, (std::vector<std::string>{
                       kRole,
                       chunk(R"({"tool_calls":[{"index":0,"id":"t1","type":"function","function":{"name":"get","arguments":"{\"a\":1}"}}]})"),
                       chunk(R"({"tool_calls":[{"index":1,"id":"t2","type":"function","function":{"name":"put","arguments":"{}"}}]})"),
                       chunk(R"({"tool_calls":[{"index":2,"id":"t3","type":"function","function":{"name":"say","arguments":"\"not json\""}}]})"),
                       chunk(R"({"tool_calls":[{"index":3,"id":"t4","type":"function","function":{"name":"ran","arguments":"{}"}}]})"),
                       finish}));

  // A text delta marked as a refusal goes into the refusal field, with no content beside it.
  EXPECT_EQ(chunks({output_part(StreamPart::TextDelta{"0", "No.", refusal_metadata()})}),
            (std::vector<std::string>{kRole, chunk(R"({"refusal":"No."})"), finish}));

  ResponseMetadata meta;
  meta.id = "r-9";
  meta.model_id = "served";
  // The metadata arrives between two texts, so it can affect only the later chunks and yields none
  // itself. The four are the role, a, b and the finish.
  const auto renamed = chunks({output_part(StreamPart::TextDelta{"0", "a", {}}), output_part(meta), output_part(StreamPart::TextDelta{"0", "b", {}})});
  ASSERT_EQ(renamed.size(), 4u);
  // The chunk for a was sent before the service's id was known and carries the generated one.
  EXPECT_NE(renamed[1].find(R"("id":"ID")"), std::string::npos);
  EXPECT_NE(renamed[2].find(R"("id":"r-9","object":"chat.completion.chunk","created":0,"model":"served")"), std::string::npos);

  // The role chunk waits for the service's id and model: every chunk carries them.
  const auto held = chunks({output_part(StreamPart::StreamStart{}), output_part(meta), output_part(StreamPart::TextDelta{"0", "a", {}}),
                            output_part(StreamPart::Finish{{UnifiedFinishReason::Stop, {}}, {}, {}})});
  // The role, the text and the finish; neither the stream start nor the metadata gives a chunk of
  // its own.
  ASSERT_EQ(held.size(), 3u);
  for (const auto& c : held) EXPECT_NE(c.find(R"("id":"r-9")"), std::string::npos) << c;
  // A stream without content still opens with the role; no count known gives no usage.
  EXPECT_EQ(chunks({output_part(StreamPart::StreamStart{}), output_part(StreamPart::Finish{{UnifiedFinishReason::Stop, {}}, {}, {}})}),
            (std::vector<std::string>{kRole, finish}));
}
