#include <gtest/gtest.h>

#include "core/generate/call_preparation.hpp"
#include "core/generate/consume_stream.hpp"
#include "core/generate/generate_object.hpp"
#include "core/generate/generate_text.hpp"
#include "core/generate/stream_text.hpp"
#include "core/json/json_equality.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_write.hpp"
#include "core/model/prompt.hpp"
#include "core/session/session_inference.hpp"
#include "core/session/session_store.hpp"
#include "support/scripted_model.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::core;
using test_support::RecorderScope;
using test_support::ScriptedModel;

namespace {

ModelPrompt text_prompt(std::string text) { return ModelPrompt{std::move(text)}; }

std::shared_ptr<ScriptedModel> model() { return std::make_shared<ScriptedModel>("acme.chat", "m1"); }

Json metadata(const char* text) { return parse_json_value(text); }

StreamItem part(StreamPart p) { return StreamItem(std::move(p)); }

StreamPart finish(UnifiedFinishReason reason = UnifiedFinishReason::Stop) {
  StreamPart::Finish f;
  f.finish_reason.unified = reason;
  f.usage.input_tokens.total = 3;
  f.usage.output_tokens.total = 5;
  return StreamPart(std::move(f));
}

std::string message_json(const ModelMessage& m) {
  std::string out;
  serialize_model_message(m, out);
  return out;
}

// A result document as each member's own writer writes it, nothing copied
// from text written before.
std::string written_member_by_member(const GenerateTextResult& r) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("text", r.text());
  w.member("tool_calls", r.tool_calls());
  w.member("finish_reason", r.finish_reason());
  w.member("usage", r.usage());
  w.member("warnings", r.warnings());
  w.member("raw", r.raw());
  w.member("reasoning", r.reasoning());
  w.member("reasoning_text", r.reasoning_text());
  w.member("sources", r.sources());
  w.member("files", r.files());
  w.member("response_messages", r.response_messages());
  w.member("raw_finish_reason", r.raw_finish_reason(), IfAbsent::Null);
  w.member("provider_metadata", r.provider_metadata());
  w.key("response");
  serialize_response_metadata(r.response(), ResponseMetadataForm::LanguageModel, w);
  w.member("total_usage", r.total_usage());
  w.end_object();
  return out;
}

}  // namespace

TEST(CallPreparation, ReasoningSignature) {
  struct Case {
    const char* metadata;
    std::optional<std::string> signature;
  } cases[] = {
      {R"({"anthropic":{"signature":7},"bedrock":{"signature":"s"}})", "s"},
      {R"({"anthropic":{"signature":"a"},"bedrock":{"signature":"b"}})", "a"},
      {R"({"amazonBedrock":{"signature":"x"}})", "x"},
      {R"([1])", std::nullopt},
      {R"("s")", std::nullopt},
      {R"({"anthropic":{}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reasoning_signature(metadata(c.metadata)), c.signature) << c.metadata;
  EXPECT_EQ(reasoning_signature(std::nullopt), std::nullopt);
}

TEST(CallPreparation, OptionsMoveOverAndToolChoiceDefaultsToAuto) {
  GenerateTextOptions o = parse_generate_text_options(
      R"({"temperature":0.5,"instructions":"be brief","session_id":"s","max_retries":1,"tool_choice":"none"})");
  CallOptions c = into_call_options(o, standardize_prompt(text_prompt("Hi"), o.instructions));
  EXPECT_EQ(c.temperature, 0.5);
  EXPECT_EQ(c.max_retries, 1u);
  EXPECT_EQ(c.tool_choice.kind, ToolChoice::Kind::None);
  EXPECT_FALSE(c.call_id);
  EXPECT_FALSE(c.recording);
  ASSERT_EQ(c.prompt.size(), 2u);
  EXPECT_EQ(c.prompt[0].role, Role::System);
  EXPECT_EQ(into_call_options({}, {}).tool_choice.kind, ToolChoice::Kind::Auto);
}

TEST(GenerateText, FoldsContentInOrder) {
  auto m = model();
  GenerateResult answer;
  answer.content = {
      OutputContent::Text{"a", std::nullopt},
      OutputContent::Reasoning{"r1", metadata(R"({"anthropic":{"signature":"s"}})")},
      OutputContent::Text{"b", metadata(R"({"google":{"thoughtSignature":"t"}})")},
      OutputContent::ToolCall{"c1", "lookup", metadata(R"({"q":1})"), true, std::nullopt, std::nullopt,
                              metadata(R"({"g":1})")},
      OutputContent::Reasoning{"r2", std::nullopt},
      OutputContent::Source{"s1", "url", "https://x", std::nullopt, std::nullopt},
      OutputContent::ToolResult{"c1", "lookup", Json(1), std::nullopt, std::nullopt, std::nullopt, metadata(R"({"g":2})")},
  };
  answer.finish_reason.raw = "end";
  answer.usage.input_tokens.total = 4;
  answer.response.id = "resp-1";
  m->answer(answer);
  const GenerateTextResult r = transport::block_on(core_generate_text(m, text_prompt("hi"), {}));
  EXPECT_EQ(r.text(), "ab");
  EXPECT_EQ(r.reasoning_text(), "r1r2");
  ASSERT_EQ(r.reasoning().size(), 2u);
  ASSERT_EQ(r.tool_calls().size(), 1u);
  // A call the service ran says so, so a caller's tool loop leaves it alone.
  EXPECT_EQ(r.tool_calls()[0].provider_executed, true);
  EXPECT_EQ(r.sources().size(), 1u);
  EXPECT_EQ(r.raw_finish_reason(), "end");
  EXPECT_EQ(r.total_usage().input_tokens.total, 4u);
  EXPECT_EQ(r.response().id, "resp-1");
  EXPECT_EQ(r.raw().content.size(), 7u);
  ASSERT_EQ(r.response_messages().size(), 1u);
  EXPECT_EQ(message_json(r.response_messages()[0]),
            R"({"role":"assistant","content":[{"type":"text","text":"a"},)"
            R"({"type":"reasoning","text":"r1","signature":"s","provider_options":{"anthropic":{"signature":"s"}}},)"
            R"({"type":"text","text":"b","provider_options":{"google":{"thoughtSignature":"t"}}},)"
            R"({"type":"tool_call","tool_call_id":"c1","tool_name":"lookup","input":{"q":1},"provider_options":{"g":1}},)"
            R"({"type":"reasoning","text":"r2","signature":null},)"
            R"({"type":"tool_result","tool_call_id":"c1","result":1,"tool_name":"lookup","provider_options":{"g":2}}]})");

  m->answer(GenerateResult{});
  const GenerateTextResult empty = transport::block_on(core_generate_text(m, text_prompt("hi"), {}));
  EXPECT_EQ(message_json(empty.response_messages().at(0)), R"({"role":"assistant","content":[]})");

  // The document that writes what it holds twice once is, byte for byte, the
  // one its members' own writers give.
  answer.content.push_back(OutputContent::File{GeneratedFileData::Data{FileData::Base64{"AA=="}}, "image/png", std::nullopt});
  answer.usage.raw = Json::parse(R"({"prompt_tokens":4,"details":{"cached":null}})");
  answer.warnings.push_back(Warning{Warning::Other{"note"}});
  answer.provider_metadata = Json::parse(R"({"openai":{"logprobs":[1.5]}})");
  answer.response.timestamp = "2023-11-14T22:13:20+00:00";
  answer.request_body = Json::parse(R"({"model":"m","messages":[{"role":"user","content":"q\"\n"}]})");
  answer.response_headers = StringMap<std::string>{};
  answer.response_headers->insert_or_assign("x-request-id", "req-1");
  for (const GenerateResult& a : {answer, GenerateResult{}}) {
    const GenerateTextResult folded(a);
    EXPECT_EQ(serialize_generate_text_result(folded), written_member_by_member(folded));
  }
}

// An answer of text alone shares its text with its content and its
// response message: byte for byte the document written member by member.
TEST(GenerateText, TextAnswerWrittenAsFolded) {
  GenerateResult full;
  full.finish_reason.raw = "stop";
  full.usage.raw = Json::parse(R"({"prompt_tokens":4})");
  full.provider_metadata = Json::parse(R"({"openai":{"n":1}})");
  full.response.id = "resp-1";
  full.response_headers = StringMap<std::string>{{"x-request-id", "req-1"}};
  const std::vector<std::vector<OutputContent>> contents = {
      {},
      {OutputContent::Text{"", std::nullopt}},
      {OutputContent::Text{"one \"quoted\"\nline, long enough to be scanned in blocks", std::nullopt}},
      {OutputContent::Text{"kept", metadata(R"({"google":{"thoughtSignature":"t"}})")}},
      {OutputContent::Text{"a", std::nullopt}, OutputContent::Text{"b\t", metadata(R"({"g":1})")}},
  };
  for (const bool bare : {false, true}) {
    for (const auto& content : contents) {
      GenerateResult a = bare ? GenerateResult{} : full;
      a.content = content;
      const GenerateTextResult folded(a);
      EXPECT_EQ(serialize_generate_text_result(folded), written_member_by_member(folded))
          << content.size() << " items" << (bare ? ", bare" : "");
    }
  }
}

TEST(GenerateText, RecordsTheCallAndItsOutcome) {
  RecorderScope scope;
  auto m = model();
  GenerateResult stopped;
  stopped.finish_reason.unified = UnifiedFinishReason::Stop;
  m->answer(stopped);
  m->answer(CoreError::api_call({.status_code = 500, .message = "down"}));
  transport::block_on(core_generate_text(m, text_prompt("hi"), {}));
  const auto calls = m->calls();
  ASSERT_TRUE(calls.at(0).call_id);
  EXPECT_EQ(calls.at(0).recording->call_id, *calls.at(0).call_id);
  EXPECT_THROW(transport::block_on(core_generate_text(m, text_prompt("hi"), {})), CoreError);
  const std::vector<std::string> expected = {
      "begin_call # acme.chat/m1", "set_provider # acme.chat", "mark_transport_closed #", "set_outcome # success stop",
      "begin_call # acme.chat/m1", "set_provider # acme.chat", "mark_transport_closed #",
      "set_outcome # error API call error: HTTP 500: down"};
  EXPECT_EQ(scope.recorder->shapes(), expected);
}

TEST(GenerateText, WithoutRecorderNothingIsMinted) {
  auto m = model();
  transport::block_on(core_generate_text(m, text_prompt("hi"), {}));
  EXPECT_FALSE(m->calls().at(0).call_id);
  EXPECT_FALSE(m->calls().at(0).recording);
}

TEST(GenerateText, SessionsReachTheStoreAndTheRecorder) {
  auto m = model();
  GenerateTextOptions with_session;
  with_session.session_id = "s1";
  {
    // A session but no store: the recorder hears nothing of it.
    RecorderScope scope;
    transport::block_on(core_generate_text(m, text_prompt("hi"), with_session));
    for (const auto& e : scope.recorder->events()) EXPECT_EQ(e.find("set_session"), std::string::npos);
  }
  install_session_store(std::make_shared<SessionStore>());
  {
    RecorderScope scope;
    transport::block_on(core_generate_text(m, text_prompt("hi"), with_session));
    transport::block_on(core_generate_text(m, text_prompt("hi"), with_session));
    const auto shapes = scope.recorder->shapes();
    EXPECT_EQ(std::count(shapes.begin(), shapes.end(), "set_session # s1 0"), 1);
    EXPECT_EQ(std::count(shapes.begin(), shapes.end(), "set_session # s1 1"), 1);
  }
  const auto calls = session_calls_global("s1");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call_id.rfind("call-", 0), 0u);
  install_session_store(nullptr);
}

TEST(StreamText, RecordsOneOutcomePerStream) {
  struct Case {
    std::deque<StreamItem> items;
    std::size_t read;  // items read before the stream is dropped
    const char* outcome;
  };
  StreamPart delta(StreamPart::TextDelta{"0", "x", std::nullopt});
  Case cases[] = {
      {{part(delta), part(finish()), part(delta)}, 4, "success stop"},
      {{part(StreamPart::Error{CoreError::other("bad")}), part(delta), part(finish())}, 4, "error bad"},
      {{part(delta), StreamItem(CoreError::timeout("slow"))}, 3, "error request timed out: slow"},
      {{part(delta)}, 2, "incomplete"},
      {{part(delta), part(delta), part(delta)}, 2, "cancelled"},
  };
  for (auto& c : cases) {
    RecorderScope scope;
    auto m = model();
    const std::size_t total = c.items.size();
    m->stream(std::move(c.items));
    StreamResult opened = transport::block_on(core_stream_text(m, text_prompt("hi"), {}));
    std::size_t passed = 0;
    for (std::size_t i = 0; i < c.read; ++i)
      if (transport::block_on(opened.stream->next())) ++passed;
    opened.stream.reset();
    EXPECT_EQ(passed, std::min(c.read, total));
    const auto shapes = scope.recorder->shapes();
    const auto outcomes = std::count_if(shapes.begin(), shapes.end(), [](const std::string& s) { return s.rfind("set_outcome", 0) == 0; });
    EXPECT_EQ(outcomes, 1) << c.outcome;
    EXPECT_NE(std::find(shapes.begin(), shapes.end(), std::string("set_outcome # ") + c.outcome), shapes.end()) << c.outcome;
    EXPECT_EQ(shapes.back(), "mark_transport_closed #");
  }
}

TEST(StreamText, OpeningFailureIsRecordedAndThrown) {
  RecorderScope scope;
  auto m = model();
  m->stream(CoreError::api_call({.status_code = 401, .message = "no"}));
  EXPECT_THROW(transport::block_on(core_stream_text(m, text_prompt("hi"), {})), CoreError);
  const std::vector<std::string> expected = {"begin_call # acme.chat/m1", "set_provider # acme.chat",
                                             "mark_transport_closed #",
                                             "set_outcome # error API call error: HTTP 401: no"};
  EXPECT_EQ(scope.recorder->shapes(), expected);
}

TEST(ConsumeStream, GathersPartsIntoOneResult) {
  auto m = model();
  m->stream(std::deque<StreamItem>{
      part(StreamPart::StreamStart{{Warning{Warning::Other{"w1"}}}}),
      part(StreamPart::StreamStart{{Warning{Warning::Other{"w2"}}}}),
      part(StreamPart::ReasoningDelta{"r", "thinking", std::nullopt}),
      part(StreamPart::ReasoningEnd{"r", metadata(R"({"anthropic":{"signature":"s"}})")}),
      part(StreamPart::ReasoningEnd{"r", metadata(R"({"x":1})")}),
      part(StreamPart::TextDelta{"0", "ans", std::nullopt}),
      part(StreamPart::TextDelta{"1", "w", std::nullopt}),
      part(StreamPart::TextDelta{"0", "er", std::nullopt}),
      part(StreamPart::ToolCall{"t1", "get", Json::object(), true, std::nullopt, std::nullopt, std::nullopt}),
      part(StreamPart::ReasoningDelta{"r2", "x", std::nullopt}),
      part(finish(UnifiedFinishReason::ToolCalls)),
      part(StreamPart::TextDelta{"0", "never", std::nullopt}),
  });
  const StreamTextResultAggregated r = transport::block_on(core_consume_stream_text(m, text_prompt("hi"), {}));
  EXPECT_EQ(r.text, "answer");
  EXPECT_EQ(r.reasoning_text, "thinkingx");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.finish_reason.unified, UnifiedFinishReason::ToolCalls);
  EXPECT_EQ(r.total_usage.output_tokens.total, 5u);
  ASSERT_EQ(r.response_messages.size(), 1u);
  EXPECT_EQ(message_json(r.response_messages[0]),
            R"({"role":"assistant","content":[)"
            R"({"type":"reasoning","text":"thinking","signature":"s","provider_options":{"anthropic":{"signature":"s"}}},)"
            R"({"type":"reasoning","text":"","signature":null,"provider_options":{"x":1}},)"
            R"({"type":"reasoning","text":"x","signature":null},)"
            R"({"type":"text","text":"answer"},)"
            R"({"type":"tool_call","tool_call_id":"t1","tool_name":"get","input":{}}]})");
}

// What a stream carries for the next turn reaches its message as a blocking
// answer's would: signatures given on a block's start or deltas, the
// items' metadata, and the calls the service ran with their results.
TEST(ConsumeStream, KeepsWhatTheNextTurnNeeds) {
  auto m = model();
  m->stream(std::deque<StreamItem>{
      part(StreamPart::ReasoningStart{"0", metadata(R"({"google":{"thoughtSignature":"r"}})")}),
      part(StreamPart::ReasoningDelta{"0", "think", metadata(R"({"google":{"thoughtSignature":"r"}})")}),
      part(StreamPart::ReasoningEnd{"0", std::nullopt}),
      part(StreamPart::TextDelta{"1", "hi", std::nullopt}),
      part(StreamPart::TextDelta{"1", "", metadata(R"({"google":{"thoughtSignature":"t"}})")}),
      part(StreamPart::TextEnd{"1", std::nullopt}),
      part(StreamPart::ToolCall{"c0", "code_execution", Json::object(), true, std::nullopt, std::nullopt,
                                metadata(R"({"google":{"codeExecution":true}})")}),
      part(StreamPart::ToolResult{"c0", "code_execution", Json(1), std::nullopt, std::nullopt, std::nullopt,
                                  metadata(R"({"google":{"codeExecution":true}})")}),
      part(StreamPart::ToolCall{"f", "get", Json::object(), std::nullopt, std::nullopt, "sig", std::nullopt}),
      part(finish(UnifiedFinishReason::ToolCalls)),
  });
  const StreamTextResultAggregated r = transport::block_on(core_consume_stream_text(m, text_prompt("hi"), {}));
  ASSERT_EQ(r.tool_calls.size(), 2u);
  EXPECT_EQ(r.tool_calls[0].provider_executed, true);
  EXPECT_FALSE(r.tool_calls[1].provider_executed);
  ASSERT_EQ(r.response_messages.size(), 1u);
  EXPECT_EQ(message_json(r.response_messages[0]),
            R"({"role":"assistant","content":[)"
            R"({"type":"reasoning","text":"think","signature":null,"provider_options":{"google":{"thoughtSignature":"r"}}},)"
            R"({"type":"text","text":"hi","provider_options":{"google":{"thoughtSignature":"t"}}},)"
            R"({"type":"tool_call","tool_call_id":"c0","tool_name":"code_execution","input":{},"provider_options":{"google":{"codeExecution":true}}},)"
            R"({"type":"tool_result","tool_call_id":"c0","result":1,"tool_name":"code_execution","provider_options":{"google":{"codeExecution":true}}},)"
            R"({"type":"tool_call","tool_call_id":"f","tool_name":"get","input":{},"thought_signature":"sig"}]})");
}

TEST(ConsumeStream, EdgeCases) {
  auto m = model();
  // An open reasoning block at the end of a stream without a finish is lost.
  m->stream(std::deque<StreamItem>{part(StreamPart::ReasoningDelta{"r", "x", std::nullopt})});
  auto lost = transport::block_on(core_consume_stream_text(m, text_prompt("hi"), {}));
  EXPECT_EQ(lost.reasoning_text, "");
  EXPECT_TRUE(lost.response_messages.empty());
  EXPECT_FALSE(lost.response);
  EXPECT_EQ(lost.finish_reason.unified, UnifiedFinishReason::Stop);
  EXPECT_FALSE(lost.finish_reason.raw);
  // A finish alone.
  m->stream(std::deque<StreamItem>{part(finish())});
  auto only = transport::block_on(core_consume_stream_text(m, text_prompt("hi"), {}));
  EXPECT_TRUE(only.response_messages.empty());
  EXPECT_EQ(only.usage.input_tokens.total, 3u);
  // Errors end the call with no partial result.
  m->stream(std::deque<StreamItem>{part(StreamPart::TextDelta{"0", "x", std::nullopt}),
                                   part(StreamPart::Error{CoreError::other("inside")})});
  EXPECT_THROW(transport::block_on(core_consume_stream_text(m, text_prompt("hi"), {})), CoreError);
  m->stream(std::deque<StreamItem>{StreamItem(CoreError::aborted())});
  try {
    transport::block_on(core_consume_stream_text(m, text_prompt("hi"), {}));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreErrorKind::Aborted);
  }
}

TEST(GenerateObject, ReadsTheRepairedAnswer) {
  struct Case {
    const char* answer;
    const char* object;
  } cases[] = {
      {R"({"values": [1, 2)", R"({"values":[1,2]})"},
      {"[1, 2, 3]", "[1,2,3]"},
      {R"("text")", R"("text")"},
      {"4.0", "4.0"},
  };
  for (const auto& c : cases) {
    auto m = model();
    GenerateResult answer;
    answer.content = {OutputContent::Text{c.answer, std::nullopt}};
    answer.finish_reason.unified = UnifiedFinishReason::Length;
    answer.finish_reason.raw = "length";
    answer.usage.output_tokens.total = 9;
    answer.warnings = {Warning{Warning::Other{"w"}}};
    answer.provider_metadata = metadata(R"({"acme":{"call":1}})");
    answer.response = {"resp-1", "2024-05-06T07:08:09Z", "m1-2024", std::nullopt, std::nullopt};
    m->answer(answer);
    const GenerateObjectResult r = transport::block_on(core_generate_object(m, text_prompt("hi"), {}));
    EXPECT_TRUE(json_values_eq(r.object, parse_json_value(c.object))) << c.answer;
    EXPECT_EQ(r.finish_reason.unified, UnifiedFinishReason::Length);
    EXPECT_EQ(r.raw_finish_reason, "length");
    EXPECT_EQ(r.usage.output_tokens.total, 9u);
    EXPECT_EQ(r.warnings.size(), 1u);
    EXPECT_FALSE(r.reasoning);
    EXPECT_EQ(r.provider_metadata, metadata(R"({"acme":{"call":1}})"));
    EXPECT_EQ(r.response.id, "resp-1");
    EXPECT_EQ(r.response.timestamp, "2024-05-06T07:08:09Z");
    EXPECT_EQ(r.response.model_id, "m1-2024");
    EXPECT_EQ(r.raw.text(), c.answer);
    EXPECT_EQ(r.raw.raw().response.id, "resp-1");
  }
}

// A fenced value is read from its fence; text after the value is left out
// and quoted in a warning.
TEST(GenerateObject, ReadsFencesAndNamesWhatItLeftOut) {
  struct Case {
    const char* answer;
    const char* object;
    const char* left_out;  // quoted in the warning; empty: no warning
  } cases[] = {
      {"```json\n{\"a\": 1}\n```", R"({"a":1})", ""},
      {"```\n[1, 2]\n```", "[1,2]", ""},
      {"Here is the JSON:\n```json\n{\"a\": 1}\n```", R"({"a":1})", ""},
      {"```json\n{\"a\": 1}\n```\nIt has one member.", R"({"a":1})", R"("It has one member.")"},
      {R"({"a": 1}{"a": 2})", R"({"a":1})", R"("{\"a\": 2}")"},
      {R"({"a": 1} and then prose)", R"({"a":1})", R"("and then prose")"},
  };
  for (const auto& c : cases) {
    auto m = model();
    GenerateResult answer;
    answer.content = {OutputContent::Text{c.answer, std::nullopt}};
    m->answer(answer);
    const GenerateObjectResult r = transport::block_on(core_generate_object(m, text_prompt("hi"), {}));
    EXPECT_TRUE(json_values_eq(r.object, parse_json_value(c.object))) << c.answer;
    EXPECT_EQ(r.raw.text(), c.answer);
    if (*c.left_out == '\0') {
      EXPECT_TRUE(r.warnings.empty()) << c.answer;
      continue;
    }
    ASSERT_EQ(r.warnings.size(), 1u) << c.answer;
    const auto* other = std::get_if<Warning::Other>(&r.warnings[0].value);
    ASSERT_TRUE(other) << c.answer;
    EXPECT_NE(other->message.find(std::string("left out: ") + c.left_out), std::string::npos) << other->message;
  }
}

TEST(GenerateObject, ReasoningAndFailures) {
  auto m = model();
  GenerateResult reasoned;
  reasoned.content = {OutputContent::Reasoning{"because", std::nullopt}, OutputContent::Text{"{}", std::nullopt}};
  m->answer(reasoned);
  EXPECT_EQ(transport::block_on(core_generate_object(m, text_prompt("hi"), {})).reasoning, "because");

  // Text that repair cannot make JSON: the reader's error, without the text.
  GenerateResult prose;
  prose.content = {OutputContent::Text{"Sure! Here it is", std::nullopt}};
  m->answer(prose);
  try {
    transport::block_on(core_generate_object(m, text_prompt("hi"), {}));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreErrorKind::JsonParse);
    EXPECT_EQ(e.text().rfind("generateObject: model output is not valid JSON after repair: ", 0), 0u) << e.text();
    EXPECT_EQ(e.text().find("Sure!"), std::string::npos);
    EXPECT_EQ(e.answer_text(), "Sure! Here it is");
  }

  // A failed generation comes back unchanged.
  const CoreError down = CoreError::api_call({.status_code = 503, .message = "down"});
  m->answer(down);
  try {
    transport::block_on(core_generate_object(m, text_prompt("hi"), {}));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e, down);
  }
}
