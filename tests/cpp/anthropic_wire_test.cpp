#include "providers/anthropic/wire.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "read_failure.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::Json;
using drelvo::core::JsonErrorCategory;
using drelvo::core::JsonReadError;
using drelvo::core::to_json_text;

namespace {

std::string parse_failure(std::string_view text) {
  return read_failure([](std::string_view t) { parse_anthropic_response(t); }, text);
}

ContentBlock block(std::string_view json) {
  return drelvo::core::read_json_document(json, [](drelvo::core::JsonReader& r) {
    ContentBlock b;
    read_json(r, b);
    return b;
  });
}

std::string block_failure(std::string_view json) {
  return read_failure([](std::string_view t) { block(t); }, json);
}

}  // namespace

TEST(AnthropicWire, Response) {
  const auto r = parse_anthropic_response(R"({"id":"m1","content":[],"usage":{}})" "\n");
  EXPECT_EQ(r.id, "m1");
  EXPECT_EQ(r.model, "");
  EXPECT_FALSE(r.stop_reason);
  EXPECT_FALSE(r.usage.input_tokens || r.usage.output_tokens || r.usage.output_tokens_details);
  EXPECT_FALSE(r.context_management);

  const auto full = parse_anthropic_response(
      R"({"type":"message","role":"assistant","id":"m","model":"claude","stop_reason":"end_turn",
          "usage":{"input_tokens":4294967295,"output_tokens_details":{"thinking_tokens":null}},
          "context_management":{"applied":[]},"content":[{"text":"hi","type":"text","citations":[1]}]})");
  EXPECT_EQ(full.stop_reason, "end_turn");
  EXPECT_EQ(full.usage.input_tokens, 4294967295u);
  ASSERT_TRUE(full.usage.output_tokens_details);
  EXPECT_FALSE(full.usage.output_tokens_details->thinking_tokens);
  EXPECT_EQ(to_json_text(*full.context_management), R"({"applied":[]})");
  EXPECT_EQ(std::get<ContentBlock::Text>(full.content.at(0).value).text, "hi");
}

TEST(AnthropicWire, ResponseFailures) {
  struct Case {
    const char* body;
    const char* error;  // starts with
  } cases[] = {
      {R"({"id":"m","content":[],"usage":{},"stop_reason":null})", "ok"},
      {R"({"id":"m","model":null,"content":[],"usage":{}})", "invalid type: null"},
      {R"({"id":"m","content":[]})", "missing field `usage`"},
      {R"({"usage":{}})", "missing field `id`"},
      {R"({"id":"m","content":[],"usage":{"input_tokens":4294967296}})", "invalid value: integer `4294967296`"},
      {R"({"id":"m","content":[],"usage":{"input_tokens":-1}})", "invalid value: integer `-1`"},
      {R"({"id":"m","content":[],"usage":{"input_tokens":12.0}})", "invalid type: floating point `12.0`"},
      {R"({"id":"m","content":[],"usage":{},"usage":{}})", "duplicate field `usage`"},
      {R"({"id":"m","content":[{"type":"text","text":"a"},{"type":"text"}],"usage":{}})", "missing field `text`"},
      {R"({"id":"m","content":[],"usage":{}} {})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_TRUE(parse_failure(c.body).starts_with(c.error)) << c.body << " -> " << parse_failure(c.body);

  try {
    parse_anthropic_response(R"({"id":"m","content":[],"usage":{}} {})");
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.category(), JsonErrorCategory::Syntax);
  }
  try {
    parse_anthropic_response(R"({"id":"m","content":[]})");
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.category(), JsonErrorCategory::Data);
  }
}

TEST(AnthropicWire, ContentBlocks) {
  struct Case {
    const char* json;
    const char* error;  // "ok" or the start of the error
  } cases[] = {
      {R"({"text":"a","type":"text"})", "ok"},
      {R"({"type":"text"})", "missing field `text`"},
      {R"({"type":"text","text":null})", "invalid type: null"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"text":"a"})", "missing field `type`"},
      {R"({"type":"text","type":"text","text":"a"})", "duplicate field `type`"},
      {R"({"type":5,"text":"a"})", "invalid type: integer `5`"},
      {R"({"type":"tool_use"})", "missing field `id`"},
      {R"({"type":"tool_use","id":"i","name":"n"})", "missing field `input`"},
      {R"({"type":"thinking","signature":"s"})", "missing field `thinking`"},
      {R"({"type":"mcp_tool_result","is_error":"yes"})", "invalid type: string"},
      {R"({"type":"mcp_tool_result","tool_use_id":null})", "invalid type: null"},
      {R"({"type":"Other","a":1,"a":2})", "ok"},
      {R"(["text","a"])", "invalid type"},
  };
  for (const auto& c : cases) {
    const auto got = block_failure(c.json);
    EXPECT_TRUE(got.starts_with(c.error)) << c.json << " -> " << got;
  }

  EXPECT_TRUE(std::holds_alternative<ContentBlock::Other>(block(R"({"type":"Text","text":"a"})").value));
  const auto thinking = std::get<ContentBlock::Thinking>(block(R"({"type":"thinking","thinking":"t","signature":""})").value);
  EXPECT_EQ(thinking.signature, "");
  EXPECT_FALSE(std::get<ContentBlock::Thinking>(block(R"({"type":"thinking","thinking":"t","signature":null})").value).signature);
  const auto tool = std::get<ContentBlock::ToolUse>(block(R"({"type":"tool_use","id":"i","name":"n","input":null})").value);
  EXPECT_TRUE(tool.input.is_null());
  const auto server = std::get<ContentBlock::ServerToolUse>(block(R"({"type":"server_tool_use"})").value);
  EXPECT_EQ(server.id, "");
  EXPECT_TRUE(server.input.is_null());
  const auto mcp = std::get<ContentBlock::McpToolUse>(block(R"({"type":"mcp_tool_use","id":"x"})").value);
  EXPECT_EQ(mcp.server_name, "");
  const auto result = std::get<ContentBlock::ServerToolResult>(
      block(R"({"type":"bash_code_execution_tool_result","content":{"b":1,"a":2}})").value);
  EXPECT_EQ(result.kind, ServerToolResultKind::BashCodeExecution);
  EXPECT_EQ(to_json_text(result.content), R"({"b":1,"a":2})");
  EXPECT_FALSE(std::get<ContentBlock::McpToolResult>(block(R"({"type":"mcp_tool_result","is_error":null})").value).is_error);
  EXPECT_EQ(std::get<ContentBlock::RedactedThinking>(block(R"({"type":"redacted_thinking","data":{"k":1}})").value).data,
            Json({{"k", 1}}));
  EXPECT_EQ(visit_content_block_tag("advisor_tool_result"), ContentBlockTag::AdvisorToolResult);
  EXPECT_EQ(visit_content_block_tag("Other"), ContentBlockTag::Other);

  // The buffered-value form reads the same blocks.
  const auto from_value = deserialize_content_block(drelvo::core::parse_json_value(R"({"type":"text","text":"v"})"));
  EXPECT_EQ(std::get<ContentBlock::Text>(from_value.value).text, "v");
}

TEST(AnthropicWire, SerializeUsage) {
  AnthropicUsage u;
  u.output_tokens = 7;
  EXPECT_EQ(to_json_text(serialize_anthropic_usage(u)),
            R"({"input_tokens":null,"output_tokens":7,"output_tokens_details":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null})");
  u.output_tokens_details = OutputTokenDetails{};
  EXPECT_EQ(to_json_text(serialize_anthropic_usage(u).at("output_tokens_details")), R"({"thinking_tokens":null})");
}
