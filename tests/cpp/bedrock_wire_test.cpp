#include "providers/bedrock/wire.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "read_failure.hpp"

using namespace drelvo::providers::bedrock;
using drelvo::core::Json;
using drelvo::core::JsonErrorCategory;
using drelvo::core::JsonReadError;
using drelvo::core::UnifiedFinishReason;

namespace {

std::string bedrock_parse_failure(std::string_view text) {
  return read_failure([](std::string_view t) { parse_bedrock_converse_response(t); }, text);
}

}  // namespace

// The shape of a real answer: text, redacted and plain reasoning, a tool
// call, unknown members, usage with cache counts and metrics.
TEST(BedrockWire, ConverseAnswer) {
  const auto r = parse_bedrock_converse_response(R"({
    "metrics": {"latencyMs": 812},
    "output": {"message": {"role": "assistant", "content": [
      {"reasoningContent": {"reasoningText": {"text": "Think", "signature": "sig"}}},
      {"reasoningContent": {"redactedContent": "AQID"}},
      {"text": "Hello"},
      {"toolUse": {"toolUseId": "t1", "name": "get_weather", "input": {"city": "Paris", "n": [1, 2.5]}}},
      {"citationsContent": {"content": []}}
    ]}},
    "stopReason": "tool_use",
    "usage": {"inputTokens": 100, "outputTokens": 20, "totalTokens": 155,
              "cacheReadInputTokens": 30, "cacheWriteInputTokens": 5},
    "performanceConfig": null
  } )");
  ASSERT_TRUE(r.output && r.output->message);
  const auto& content = r.output->message->content;
  ASSERT_EQ(content.size(), 5u);
  EXPECT_EQ(content[0].reasoningContent->at("reasoningText").at("signature"), "sig");
  EXPECT_EQ(content[1].reasoningContent->at("redactedContent"), "AQID");
  EXPECT_EQ(content[2].text, "Hello");
  EXPECT_EQ(content[3].toolUse->toolUseId, "t1");
  EXPECT_EQ(content[3].toolUse->input.dump(), R"({"city":"Paris","n":[1,2.5]})");
  EXPECT_FALSE(content[4].text || content[4].toolUse || content[4].reasoningContent);
  EXPECT_EQ(r.stopReason, "tool_use");
  EXPECT_EQ(r.metrics->dump(), R"({"latencyMs":812})");

  const auto u = convert_bedrock_usage(r.usage);
  EXPECT_EQ(u.input_tokens.total, 135u);
  EXPECT_EQ(u.input_tokens.no_cache, 100u);
  EXPECT_EQ(u.input_tokens.cache_read, 30u);
  EXPECT_EQ(u.input_tokens.cache_write, 5u);
  EXPECT_FALSE(u.input_tokens.text);
  EXPECT_EQ(u.output_tokens.total, 20u);
  EXPECT_EQ(u.output_tokens.text, 20u);
  EXPECT_FALSE(u.output_tokens.reasoning);
  EXPECT_EQ(u.raw->dump(),
            R"({"inputTokens":100,"outputTokens":20,"totalTokens":155,"cacheReadInputTokens":30,"cacheWriteInputTokens":5})");
}

TEST(BedrockWire, DefaultsAndNulls) {
  const auto empty = parse_bedrock_converse_response("{}");
  EXPECT_FALSE(empty.output || empty.stopReason || empty.usage || empty.metrics || empty.additionalModelResponseFields);
  const auto r = parse_bedrock_converse_response(
      R"({"output":{"message":{"role":"assistant"}},"usage":null,"stopReason":null})");
  EXPECT_TRUE(r.output->message->content.empty());
  EXPECT_FALSE(r.usage);
  const auto t = parse_bedrock_converse_response(R"({"output":{"message":{"role":"a","content":[{"toolUse":{}}]}}})");
  EXPECT_EQ(t.output->message->content[0].toolUse->name, "");
  EXPECT_TRUE(t.output->message->content[0].toolUse->input.is_null());
}

TEST(BedrockWire, ReadFailures) {
  struct Case {
    const char* body;
    const char* starts_with;
    JsonErrorCategory category;
  } cases[] = {
      {R"({"output":{"message":{"content":[]}}})", "missing field `role`", JsonErrorCategory::Data},
      {R"({"output":{"message":{"role":"a","content":null}}})", "invalid type: null, expected a sequence",
       JsonErrorCategory::Data},
      {R"({"usage":{},"usage":{}})", "duplicate field `usage`", JsonErrorCategory::Data},
      {R"({"usage":{"inputTokens":-1}})", "invalid value: integer `-1`", JsonErrorCategory::Data},
      {R"({"usage":{"inputTokens":4294967296}})", "invalid value: integer `4294967296`", JsonErrorCategory::Data},
      {R"({"usage":{"inputTokens":1.5}})", "invalid type: floating point `1.5`", JsonErrorCategory::Data},
      {R"({} {})", "trailing characters", JsonErrorCategory::Syntax},
      {R"({"output":)", "", JsonErrorCategory::Eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      parse_bedrock_converse_response(c.body);
      ADD_FAILURE() << "read";
    } catch (const JsonReadError& e) {
      EXPECT_EQ(e.message().rfind(c.starts_with, 0), 0u) << e.display();
      EXPECT_EQ(e.category(), c.category);
    }
  }
  EXPECT_EQ(bedrock_parse_failure("{} \n\t"), "ok");
}

TEST(BedrockWire, UsageFromValue) {
  const auto u = bedrock_usage_from_value(Json::parse(R"({"inputTokens":10,"other":[1]})"));
  const auto c = convert_bedrock_usage(u);
  EXPECT_EQ(c.input_tokens.total, 10u);
  EXPECT_EQ(c.input_tokens.cache_read, 0u);
  EXPECT_FALSE(c.output_tokens.total || c.output_tokens.text);  // left out: unknown, not 0
  EXPECT_EQ(c.raw->dump(),
            R"({"inputTokens":10,"outputTokens":null,"totalTokens":null,"cacheReadInputTokens":null,"cacheWriteInputTokens":null})");
  EXPECT_THROW(bedrock_usage_from_value(Json()), JsonReadError);
  EXPECT_THROW(bedrock_usage_from_value(Json::parse("[1,2,3,4,5,6]")), JsonReadError);

  const auto none = convert_bedrock_usage(std::nullopt);
  EXPECT_FALSE(none.input_tokens.total || none.output_tokens.total || none.raw);

  // Sums hold at the u32 maximum.
  BedrockUsage big{4294967295u, 0, 0, 4294967295u, 1};
  EXPECT_EQ(convert_bedrock_usage(big).input_tokens.total, 4294967295u);
}

TEST(BedrockWire, StopReasons) {
  const std::pair<const char*, UnifiedFinishReason> cases[] = {
      {"end_turn", UnifiedFinishReason::Stop},        {"stop_sequence", UnifiedFinishReason::Stop},
      {"max_tokens", UnifiedFinishReason::Length},    {"tool_use", UnifiedFinishReason::ToolCalls},
      {"guardrail_intervened", UnifiedFinishReason::ContentFilter},
      {"content_filtered", UnifiedFinishReason::ContentFilter},
      {"END_TURN", UnifiedFinishReason::Other},       {"", UnifiedFinishReason::Other},
      {"model_context_window_exceeded", UnifiedFinishReason::Length},
      {"malformed_model_output", UnifiedFinishReason::Error},
      {"malformed_tool_use", UnifiedFinishReason::Error},
  };
  for (const auto& [text, unified] : cases) {
    const auto r = map_bedrock_finish_reason(text);
    EXPECT_EQ(r.unified, unified) << text;
    EXPECT_EQ(r.raw, text);
  }
}
