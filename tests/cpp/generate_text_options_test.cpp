#include "core/options/generate_text_options.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

std::string options_error_of(std::string_view text) {
  try {
    parse_generate_text_options(text);
  } catch (const JsonReadError& e) {
    return e.display();
  }
  return "ok";
}

bool all_absent(const GenerateTextOptions& o) {
  return !o.max_output_tokens && !o.temperature && !o.stop_sequences && !o.top_p && !o.top_k &&
         !o.presence_penalty && !o.frequency_penalty && !o.response_format && !o.seed && !o.tools &&
         !o.tool_choice && !o.headers && !o.provider_options && !o.reasoning && !o.instructions &&
         !o.body_overrides && !o.max_retries && !o.timeout && !o.session_id && !o.include_raw_chunks &&
         !o.cancel_signal;
}

}  // namespace

TEST(GenerateTextOptions, AllAbsent) {
  for (const char* text : {"{}", R"({"maxOutputTokens":5,"x":{"deep":[[]]}})",
                           "[null,null,null,null,null,null,null,null,null,null,"
                           "null,null,null,null,null,null,null,null,null,null]"})
    EXPECT_TRUE(all_absent(parse_generate_text_options(text))) << text;
}

TEST(GenerateTextOptions, ReadsEverySetting) {
  const GenerateTextOptions o = parse_generate_text_options(R"({
    "max_output_tokens": 0, "temperature": 1, "stop_sequences": [], "top_p": 0.5, "top_k": 40.5,
    "presence_penalty": -1, "frequency_penalty": 2e0, "response_format": "Text", "seed": 18446744073709551615,
    "tools": [{"type":"provider","id":"i","name":"n","args":{}}], "tool_choice": "required",
    "headers": {"x-a": "1", "x-a": "2"}, "provider_options": {"openai": {"b": null, "a": 1}},
    "reasoning": "low", "instructions": "", "body_overrides": {"stream_options": null},
    "max_retries": 4294967295, "timeout": {"total_ms": 0}, "session_id": "s", "include_raw_chunks": false})");
  EXPECT_EQ(o.max_output_tokens, 0u);
  ASSERT_TRUE(o.temperature);
  EXPECT_EQ(to_json_text(Json(*o.temperature)), "1.0");
  EXPECT_EQ(o.top_k, 40.5);
  EXPECT_EQ(o.presence_penalty, -1.0);
  EXPECT_EQ(o.stop_sequences, std::vector<std::string>{});
  EXPECT_EQ(o.seed, UINT64_MAX);
  ASSERT_TRUE(o.tools);
  EXPECT_EQ(o.tools->size(), 1u);
  EXPECT_EQ(o.tool_choice->kind, ToolChoice::Kind::Required);
  ASSERT_TRUE(o.headers);
  EXPECT_EQ(o.headers->size(), 1u);
  EXPECT_EQ(*o.headers->find("x-a"), "2");
  EXPECT_EQ(to_json_text(*o.provider_options->find("openai")), R"({"b":null,"a":1})");
  EXPECT_EQ(o.reasoning, ReasoningEffort::Low);
  EXPECT_EQ(o.instructions, "");
  EXPECT_EQ(to_json_text(*o.body_overrides), R"({"stream_options":null})");
  EXPECT_EQ(o.max_retries, 4294967295u);
  EXPECT_EQ(o.timeout, (TimeoutConfiguration{0, std::nullopt, std::nullopt}));
  EXPECT_EQ(o.include_raw_chunks, false);
  EXPECT_FALSE(o.cancel_signal);
  EXPECT_FALSE(parse_generate_text_options(R"({"body_overrides":null})").body_overrides);
}

TEST(GenerateTextOptions, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"("opts")", "invalid type: string \"opts\", expected struct GenerateTextOptions at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected struct GenerateTextOptions at line 1 column 1"},
      {R"({"max_output_tokens":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 24"},
      {R"({"max_output_tokens":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"seed":18446744073709551616})", "integer `18446744073709551616` is out of range for u64 at line 1 column 28"},
      {R"({"max_retries":-99999999999999999999})", "integer `-99999999999999999999` is out of range for u32 at line 1 column 36"},
      {R"({"stop_sequences":[99999999999999999999]})",
       "invalid type: integer `99999999999999999999`, expected a string at line 1 column 39"},
      {R"({"temperature":null,"temperature":1})", "duplicate field `temperature` at line 1 column 33"},
      {R"({"headers":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"temperature":"hot"})", "invalid type: string \"hot\", expected f64 at line 1 column 20"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 19, expected struct GenerateTextOptions with 20 elements at line 1 column 96"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,1]",
       "trailing characters at line 1 column 102"},
      {R"({"tool_choice":"any"})",
       "unknown toolChoice 'any' (expected auto/none/required or {type:\"tool\",toolName}) at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(options_error_of(c.text), c.error) << c.text;
}
