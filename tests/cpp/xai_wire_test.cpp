/*
 * Checks how JSON values are read into the xAI response and stream chunk structs, and how usage is
 * written back. Successful reads are compared field by field, and failed ones by their full error
 * text, so a change of wording breaks these tests too. Responses and chunks are covered separately
 * because they differ in what they accept, for example in a null `choices`.
 */
#include "providers/xai/wire.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "read_failure.hpp"

using namespace drelvo::providers::xai;
using drelvo::core::Json;
using drelvo::core::to_json_text;

TEST(XaiWire, EmptyAndErrorBodies) {
  const auto r = xai_chat_response_from_value(Json::parse("{}"));
  // In a response an absent `choices` is an empty optional; in a chunk, below, it is an empty list
  // that can be looped over without a check.
  EXPECT_FALSE(r.id || r.model || r.created || r.choices || r.usage || r.citations || r.code || r.error);
  const auto c = xai_stream_chunk_from_value(Json::parse("{}"));
  EXPECT_TRUE(c.choices.empty());
  EXPECT_FALSE(c.id || c.usage || c.citations);

  const auto e = xai_chat_response_from_value(Json::parse(R"({"code":"bad","error":"no key"})"));
  EXPECT_EQ(e.code, "bad");
  EXPECT_EQ(e.error, "no key");
  EXPECT_FALSE(e.choices);

  const auto full = xai_chat_response_from_value(Json::parse(
      R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"hi","reasoning_content":"r",
          "tool_calls":[{"type":"function","id":"t1","function":{"name":"f","arguments":"{}"}}]},
          "finish_reason":"stop"}],"citations":["https://a"],"usage":{"prompt_tokens":1}})"));
  // Asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(full.choices->size(), 1u);
  const auto& m = full.choices->at(0).message;
  EXPECT_EQ(m.content, "hi");
  EXPECT_EQ(m.reasoning_content, "r");
  EXPECT_EQ(m.tool_calls->at(0).function.name, "f");
  EXPECT_EQ(full.choices->at(0).finish_reason, "stop");
  EXPECT_EQ(full.citations->at(0), "https://a");

  // A struct can also be read from an array, with its fields taken by position. Here the order is
  // id, model, created, and the optional fields past the end stay empty.
  const auto arr = xai_chat_response_from_value(Json::parse(R"(["a","m",5])"));
  EXPECT_EQ(arr.id, "a");
  EXPECT_EQ(arr.model, "m");
  EXPECT_EQ(arr.created, 5u);
  EXPECT_FALSE(arr.choices);

  // The first choice has no `delta` and still reads, giving one with empty fields. The second
  // shows that a tool call piece may lack an id and a function name.
  const auto chunk = xai_stream_chunk_from_value(Json::parse(
      R"({"choices":[{"index":2},{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{"}}]}}]})"));
  EXPECT_EQ(chunk.choices.at(0).index, 2u);
  EXPECT_FALSE(chunk.choices.at(0).delta.role || chunk.choices.at(0).delta.content);
  EXPECT_EQ(chunk.choices.at(1).delta.tool_calls->at(0).index->value, 1u);
  EXPECT_EQ(chunk.choices.at(1).delta.tool_calls->at(0).function->arguments, "{");
}

// `ok` stands for a read that succeeds. Present members are checked before missing ones are
// reported: a tool call with `"function":1` and no id fails on the type of `function`, while an
// empty one fails on `id`. Integers must fit their type and have no fraction, so 4294967295 reads
// as u32, but 4294967296 and 12.0 do not.
TEST(XaiWire, Failures) {
  struct Case {
    const char* json;
    const char* error;
  } response[] = {
      {R"({"choices":null})", "ok"},
      {R"({"choices":[{}]})", "missing field `message`"},
      {R"({"choices":[{"message":{"role":null}}]})", "invalid type: null, expected a string"},
      {R"({"choices":[{"message":{"Role":"assistant"}}]})", "missing field `role`"},
      {R"({"choices":[{"message":null}]})", "invalid type: null, expected struct XaiMessageResponse"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{}]}}]})", "missing field `id`"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{"function":1}]}}]})",
       "invalid type: integer `1`, expected struct XaiFunctionCallResponse"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{"id":"t","function":null}]}}]})",
       "invalid type: null, expected struct XaiFunctionCallResponse"},
      {R"({"usage":{"prompt_tokens":4294967295}})", "ok"},
      {R"({"usage":{"prompt_tokens":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"usage":{"prompt_tokens":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"usage":{"prompt_tokens":12.0}})", "invalid type: floating point `12.0`, expected u32"},
      {R"({"created":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"created":18446744073709551615})", "ok"},
      {R"({"citations":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"(["a","m",5,null,null,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct XaiChatResponse"},
  };
  for (const auto& c : response) EXPECT_EQ(value_read_failure<XaiChatResponse>(c.json), c.error) << c.json;

  // Read from an array, a struct with required fields reports a short array by its length instead
  // of naming the missing field.
  EXPECT_EQ(value_read_failure<XaiMessageResponse>("[]"), "invalid length 0, expected struct XaiMessageResponse with 4 elements");
  EXPECT_EQ(value_read_failure<XaiToolCallResponse>(R"(["t"])"),
            "invalid length 1, expected struct XaiToolCallResponse with 2 elements");

  // A null `choices` is an error here, though a response accepts it; null `citations` and `usage`
  // are accepted in a chunk as well.
  Case chunk[] = {
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"choices":[{"delta":null}]})", "invalid type: null, expected struct XaiDelta"},
      {R"({"choices":[{"delta":{"content":"x"}}]})", "ok"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", "invalid value: integer `-1`, expected usize"},
      {R"({"citations":null,"usage":null})", "ok"},
  };
  for (const auto& c : chunk) EXPECT_EQ(value_read_failure<XaiStreamChunk>(c.json), c.error) << c.json;
}

// Members are written in a fixed order whatever the input order, unknown ones such as `extra` are
// dropped, and absent ones become null. A details object that is present is written with all its
// members.
TEST(XaiWire, SerializeUsage) {
  struct Case {
    const char* usage;
    const char* written;
  } cases[] = {
      {R"({"total_tokens":7,"prompt_tokens":5,"extra":1})",
       R"({"prompt_tokens":5,"completion_tokens":null,"total_tokens":7,"prompt_tokens_details":null,)"
       R"("completion_tokens_details":null})"},
      {R"({"completion_tokens_details":{"reasoning_tokens":3},"prompt_tokens_details":{"cached_tokens":2}})",
       R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":null,"prompt_tokens_details":)"
       R"({"text_tokens":null,"audio_tokens":null,"image_tokens":null,"cached_tokens":2},"completion_tokens_details":)"
       R"({"reasoning_tokens":3,"audio_tokens":null,"accepted_prediction_tokens":null,"rejected_prediction_tokens":null}})"},
  };
  for (const auto& c : cases) {
    // A fresh object per case, so that no field read earlier can show up in the next output.
    XaiUsageResponse u;
    from_json_value(Json::parse(c.usage), u);
    EXPECT_EQ(to_json_text(serialize_xai_usage_response(u)), c.written) << c.usage;
  }
}
