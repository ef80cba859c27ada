/*
 * Checks how Mistral answers are read and how their usage is written back. Whole bodies are read
 * from text, so their failures end in a line and column; stream chunks are read from a Json value
 * that is already parsed, so theirs carry no position. Both tests run a table of inputs through a
 * small helper that turns a read into its failure text, or "ok" when the read succeeds.
 */
#include "providers/mistral/wire.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "read_failure.hpp"
#include "support/chat_support.hpp"

using namespace drelvo::providers::mistral;
using drelvo::core::Json;

namespace {

std::string body_failure(const std::string& body) {
  return read_failure([](std::string_view t) { parse_mistral_chat_completion_response(t); }, body);
}

std::string chunk_failure(const char* chunk) { return value_read_failure<drelvo::providers::mistral::StreamChunk>(chunk); }

}  // namespace

TEST(MistralWire, Bodies) {
  const auto r = parse_mistral_chat_completion_response(
      R"({"id":null,"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant",
          "content":[{"type":"text","text":"a","z":1,"b":2}],"tool_calls":[{"id":"t","function":{"name":"f"}}]},
          "finish_reason":"stop"}],"usage":{"prompt_tokens":10,"prompt_token_details":{"cached_tokens":4}}} )");
  EXPECT_FALSE(r.id);
  const auto& m = r.choices.at(0).message;
  // Content is kept as plain Json, so extra members survive in the order they were sent, "z" still
  // ahead of "b".
  EXPECT_EQ(drelvo::core::to_json_text(*m.content), R"([{"type":"text","text":"a","z":1,"b":2}])");
  // A tool call in a body may leave out its arguments, which then read as an empty string; the
  // chunk reader refuses the same omission.
  EXPECT_EQ(m.tool_calls->at(0).function.arguments, "");
  // The two spellings of the details member are separate fields: what came under
  // "prompt_token_details" is written back there, and "prompt_tokens_details" stays null. Counts
  // that were not sent are written as null, not as 0.
  EXPECT_EQ(serialize_mistral_usage_response(r.usage).dump(),
            R"({"prompt_tokens":10,"completion_tokens":null,"total_tokens":null,"num_cached_tokens":null,)"
            R"("prompt_tokens_details":null,"prompt_token_details":{"cached_tokens":4}})");
  EXPECT_EQ(serialize_mistral_usage_response({}).dump(),
            R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":null,"num_cached_tokens":null,)"
            R"("prompt_tokens_details":null,"prompt_token_details":null})");

  // An object may also come as an array of its members in a fixed order: the third place is the
  // creation time, and the last two are the choices and the usage.
  const auto a = parse_mistral_chat_completion_response(R"(["i","m",7,[],{}])");
  EXPECT_EQ(a.id, "i");
  EXPECT_EQ(a.created, 7u);
  EXPECT_TRUE(a.choices.empty());

  const struct {
    std::string body;
    // A * in an expected text stands for a part the case leaves open, which is why this table is
    // compared with matches() and the chunk table with plain equality.
    const char* failure;
  } cases[] = {
      {R"({"choices":[]})", "missing field `usage` at line 1 column 14"},
      {R"({"choices":[],"usage":null})", "invalid type: null, expected struct UsageResponse at line 1 column 26"},
      {"{}", "missing field `choices` at line 1 column 2"},
      {R"({"choices":5})", "invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {R"({"choices":[{"message":{}}],"usage":{}})", "missing field `role` at line 1 column 25"},
      {R"({"choices":[],"usage":{},"usage":{}})", "duplicate field `usage` at line 1 column 32"},
      {R"({"choices":[],"usage":{"prompt_tokens":4294967296}})", "invalid value: *, expected u32 at *"},
      {R"({"choices":[],"usage":{"prompt_tokens":12.0}})", "invalid type: *, expected u32 at *"},
      {R"({"choices":[],"usage":{},"created":-1})", "invalid value: *, expected u64 at *"},
      {R"(["i","m",7])", "invalid length 3, expected struct ChatCompletionResponse with 5 elements at *"},
      {R"(["i","m",7,[],{},1])", "trailing characters at *"},
      {R"({"choices":[],"usage":{}} x)", "trailing characters at line 1 column 27"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"choices":[{"message":{"role":"a","content":)" + std::string(123, '[') + std::string(123, ']') + "}}],\"usage\":{}}",
       "ok"},
      {R"({"choices":[{"message":{"role":"a","content":)" + std::string(124, '[') + std::string(124, ']') + "}}],\"usage\":{}}",
       "recursion limit exceeded at *"},
      // A skipped value is passed over without the nesting limit, and without recursing.
      {R"({"choices":[],"usage":{},"skipped":)" + std::string(200000, '[') + std::string(200000, ']') + "}", "ok"},
  };
  // The body is the first level, "content" the fifth: 123 arrays in it reach the 127th.
  for (const auto& c : cases) {
    const auto failure = body_failure(c.body);
    // Only 80 characters of the body are shown, since the longest one holds 400,000 brackets.
    EXPECT_TRUE(drelvo::test::matches(c.failure, failure)) << c.body.substr(0, 80) << ": " << failure;
  }
}

TEST(MistralWire, Chunks) {
  const auto c = mistral_stream_chunk_from_value(Json::parse(
      R"({"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"hi"},"logprobs":null},{}]})"));
  EXPECT_EQ(c.choices.size(), 2u);
  EXPECT_EQ(c.choices[0].delta.content, Json("hi"));
  // The second choice was sent as {} and still has a delta to read from, with nothing set in it.
  EXPECT_FALSE(c.choices[1].delta.content || c.choices[1].delta.tool_calls);
  EXPECT_FALSE(c.usage);
  // A missing "choices" gives an empty list, whereas an explicit null is refused in the table
  // below.
  EXPECT_TRUE(mistral_stream_chunk_from_value(Json::parse("{}")).choices.empty());

  const struct {
    const char* chunk;
    const char* failure;
  } cases[] = {
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"usage":null})", "ok"},
      {R"({"choices":[{"delta":null}]})", "invalid type: null, expected struct Delta"},
      {R"({"choices":[{"delta":{"tool_calls":[{"id":"t","function":{"name":"f"}}]}}]})", "missing field `arguments`"},
      {R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"f","arguments":""}}]}}]})", "ok"},
      {R"("text")", "invalid type: string \"text\", expected struct StreamChunk"},
      {"5", "invalid type: integer `5`, expected struct StreamChunk"},
      {R"(["i","m",1,[],{},null,7])", "invalid length 7, expected fewer elements in array"},
      {R"({"created":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_failure(c.chunk), c.failure) << c.chunk;
}
