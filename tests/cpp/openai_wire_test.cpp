/*
 * Checks how parsed JSON is read into the structs for chat responses, choices, usage counts and
 * stream chunks. Each test first runs a table of JSON texts through one helper, which turns a read
 * into "ok" or the reader's error text, so accepted and refused inputs stand side by side. It then
 * reads one more document and looks at the fields, because "ok" says nothing about what was
 * stored. The cases mark the line between a member that is absent, one that is null and one of the
 * wrong type.
 */
#include "providers/openai/wire.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"

using namespace drelvo::providers::openai;
using drelvo::core::Json;
using drelvo::core::JsonReadError;

namespace {

// The type of `out` picks the `from_json_value` overload, so one helper serves every struct. Only
// JsonReadError becomes text; any other exception escapes and fails the test.
template <class T>
std::string openai_read_error(const char* json) {
  try {
    T out;
    from_json_value(Json::parse(json), out);
  } catch (const JsonReadError& e) {
    return e.display();
  }
  return "ok";
}

constexpr const char* kBody = R"({"id":"c1","model":"m","created":5,"choices":[],"usage":{}})";

}  // namespace

TEST(OpenAIWire, ResponseBody) {
  // In the array form the places stand for id, model, created, choices and usage. `["c1","m"]`
  // holds two elements but the error says 3: created, at index 2, may be absent, and choices, at
  // index 3, is the first that may not. In the object form a null is fine for created and usage
  // but not for choices.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {kBody, "ok"},
      // Several compatible services leave the usage out.
      {R"({"id":"c1","model":"m","choices":[]})", "ok"},
      {R"({"id":"c1","model":"m","choices":[],"usage":null})", "ok"},
      {R"({"id":"c1","model":"m","created":null,"choices":[],"usage":{}})", "ok"},
      {R"({"id":"c1","model":"m","created":-1,"choices":[],"usage":{}})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"c1","model":"m","choices":null,"usage":{}})", "invalid type: null, expected a sequence"},
      {R"(["c1","m",null,[],{}])", "ok"},
      {R"(["c1","m"])", "invalid length 3, expected struct ChatCompletionResponse with 5 elements"},
      {R"(["c1","m",null,[],{},1])", "invalid length 6, expected fewer elements in array"},
      {R"("body")", "invalid type: string \"body\", expected struct ChatCompletionResponse"},
      {"7", "invalid type: integer `7`, expected struct ChatCompletionResponse"},
  };
  for (const auto& c : cases) EXPECT_EQ(openai_read_error<drelvo::providers::openai::ChatCompletionResponse>(c.json), c.error) << c.json;

  // Usage given as `{}` is present with empty counts, which differs from usage left out.
  const auto r = openai_chat_completion_response_from_value(Json::parse(R"(["c1","m",null,[],{}])"));
  EXPECT_EQ(r.created, std::nullopt);
  EXPECT_TRUE(r.choices.empty());
  // Must be an ASSERT: the next line dereferences the optional.
  ASSERT_TRUE(r.usage);
  EXPECT_EQ(r.usage->record.prompt_tokens, std::nullopt);
}

TEST(OpenAIWire, MessagesAndToolCalls) {
  // Members the reader does not use may hold anything, such as the string for `index` or the
  // object for a tool call's `type`. A function's `arguments` may be left out but not be null. In
  // the array form of a message the second place must be there, even as null, while the five after
  // it may be missing: `["assistant"]` fails at length 1 and `["assistant",null]` is read.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"message":{"role":"assistant","content":null},"index":"ignored"})", "ok"},
      {R"({"message":{"role":"assistant","content":[]}})", "invalid type: sequence, expected a string"},
      {R"({"message":{"role":"assistant","tool_calls":[{"id":"t","type":{},"function":{"name":"f"}}]}})", "ok"},
      {R"({"message":{"role":"assistant","tool_calls":[{"id":"t","function":{"name":"f","arguments":null}}]}})",
       "invalid type: null, expected a string"},
      {R"({"message":{"role":"assistant","tool_calls":[{"id":"t"}]}})", "missing field `function`"},
      {R"({"message":{"role":"assistant","annotations":{}}})", "invalid type: map, expected a sequence"},
      {R"({"message":["assistant"]})", "invalid length 1, expected struct MessageResponse with 7 elements"},
      {R"({"message":["assistant",null]})", "ok"},
      {R"({"message":{"role":"assistant","tool_calls":[["t"]]}})",
       "invalid length 1, expected struct ToolCallResponse with 2 elements"},
      {R"({"message":{"role":"assistant","tool_calls":[["t",[]]]}})",
       "invalid length 0, expected struct FunctionCallResponse with 2 elements"},
      {R"([])", "invalid length 0, expected struct Choice with 3 elements"},
      {R"({})", "missing field `message`"},
  };
  for (const auto& c : cases) EXPECT_EQ(openai_read_error<drelvo::providers::openai::Choice>(c.json), c.error) << c.json;

  drelvo::providers::openai::Choice choice;
  from_json_value(Json::parse(R"({"message":{"role":"assistant","reasoning":"r","reasoning_content":"",
      "tool_calls":[{"id":"t","function":{"name":"f"}}]},"logprobs":{"content":[1]}})"),
                  choice);
  // An absent content reads as nullopt, while the empty reasoning_content below stays an empty
  // string, so the two can be told apart.
  EXPECT_EQ(choice.message.content, std::nullopt);
  EXPECT_EQ(choice.message.reasoning, "r");
  EXPECT_EQ(choice.message.reasoning_content, "");
  ASSERT_TRUE(choice.message.tool_calls);
  // Arguments left out become an empty string, not an empty optional.
  EXPECT_EQ((*choice.message.tool_calls)[0].function.arguments, "");
  // The log probabilities are kept as the JSON that came, without a check of their shape.
  EXPECT_EQ(choice.logprobs, Json::parse(R"({"content":[1]})"));
}

TEST(OpenAIWire, UsageCounts) {
  // 4294967295 is the largest u32, so one more is refused. `12.0` is refused too, although it is a
  // whole number, because it is written as floating point. `cache_creation_input_tokens` is a
  // second name for `cache_write_tokens`: giving both is a duplicate in either order, and the
  // error uses the latter name.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"prompt_tokens":4294967295})", "ok"},
      {R"({"prompt_tokens":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"prompt_tokens":12.0})", "invalid type: floating point `12.0`, expected u32"},
      {R"({"prompt_tokens":null,"completion_tokens_details":null})", "ok"},
      {R"({"prompt_tokens_details":{"cache_write_tokens":1,"cache_creation_input_tokens":2}})",
       "duplicate field `cache_write_tokens`"},
      {R"({"prompt_tokens_details":{"cache_creation_input_tokens":2,"cache_write_tokens":1}})",
       "duplicate field `cache_write_tokens`"},
  };
  for (const auto& c : cases) EXPECT_EQ(openai_read_error<drelvo::providers::openai::UsageResponse>(c.json), c.error) << c.json;

  // The outer and the nested cached_tokens are separate fields, so 3 and 4 must not overwrite each
  // other. The 7 arrives under the second name and lands in cache_write_tokens.
  const auto u = openai_usage_response_from_value(
      Json::parse(R"({"cached_tokens":3,"prompt_tokens_details":{"cached_tokens":4,"cache_creation_input_tokens":7}})"));
  EXPECT_EQ(u.cached_tokens, 3u);
  EXPECT_EQ(u.prompt_tokens_details->cached_tokens, 4u);
  EXPECT_EQ(u.prompt_tokens_details->cache_write_tokens, 7u);
}

TEST(OpenAIWire, StreamChunks) {
  // Nearly everything in a chunk may be absent, so `{}` is read, but absent is not the same as
  // null: `choices` and `delta` refuse null, while a tool call's `index` and both `usage` members
  // take it. The usage inside `x_groq` is checked like any other, so a count written as a string
  // is refused.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{}", "ok"},
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"choices":[{"delta":null}]})", "invalid type: null, expected struct Delta"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":null}]}}]})", "ok"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", "invalid value: integer `-1`, expected usize"},
      {R"({"choices":[{"delta":{"role":"assistant","content":"hi"},"index":0}]})", "ok"},
      {R"({"x_groq":{"usage":null},"usage":null})", "ok"},
      {R"({"x_groq":{"usage":{"prompt_tokens":"1"}}})", "invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(openai_read_error<drelvo::providers::openai::StreamChunk>(c.json), c.error) << c.json;

  const auto chunk = openai_stream_chunk_from_value(
      Json::parse(R"({"choices":[{},{"delta":{"tool_calls":[{"function":{"arguments":"{"}},{"index":2}]}}]})"));
  ASSERT_EQ(chunk.choices.size(), 2u);
  // The choice `{}` still has a delta, one with nothing in it.
  EXPECT_EQ(chunk.choices[0].delta.content, std::nullopt);
  const auto& calls = *chunk.choices[1].delta.tool_calls;
  // A missing index stays nullopt instead of becoming 0, which would look like the first call.
  EXPECT_EQ(calls[0].index, std::nullopt);
  EXPECT_EQ(calls[0].function->arguments, "{");
  EXPECT_EQ(calls[1].index, drelvo::providers::common::WireSize{2});
}
