#include "providers/anthropic/provider_tools.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;

TEST(AnthropicProviderTools, Table) {
  struct Case {
    const char* id;
    const char* args;
    const char* tool;  // compact JSON, or "none"
    const char* beta;  // "" for none
  } cases[] = {
      {"anthropic.web_search_20250305", R"({"maxUses":3})",
       R"({"type":"web_search_20250305","name":"web_search","max_uses":3,"allowed_domains":null,"blocked_domains":null,"user_location":null})",
       ""},
      // snake_case input keys are not read
      {"anthropic.web_search_20250305", R"({"max_uses":3})",
       R"({"type":"web_search_20250305","name":"web_search","max_uses":null,"allowed_domains":null,"blocked_domains":null,"user_location":null})",
       ""},
      {"anthropic.computer_20251124", R"({"displayWidthPx":1024,"displayHeightPx":768})",
       R"({"name":"computer","type":"computer_20251124","display_width_px":1024,"display_height_px":768,"display_number":null,"enable_zoom":null})",
       "computer-use-2025-11-24"},
      {"anthropic.text_editor_20250429", "{}", R"({"name":"str_replace_based_edit_tool","type":"text_editor_20250429"})",
       "computer-use-2025-01-24"},
      {"anthropic.text_editor_20250728", R"({"maxCharacters":"5"})",
       R"({"name":"str_replace_based_edit_tool","type":"text_editor_20250728","max_characters":"5"})", ""},
      {"anthropic.advisor_20260301", "{}", R"({"type":"advisor_20260301","name":"advisor","model":null})",
       "advisor-tool-2026-03-01"},
      {"anthropic.advisor_20260301", R"({"caching":true,"maxUses":2,"model":"m"})",
       R"({"type":"advisor_20260301","name":"advisor","model":"m","max_uses":2,"caching":true})",
       "advisor-tool-2026-03-01"},
      {"anthropic.web_fetch_20250910", R"(["x"])",
       R"({"type":"web_fetch_20250910","name":"web_fetch","max_uses":null,"allowed_domains":null,"blocked_domains":null,"citations":null,"max_content_tokens":null})",
       "web-fetch-2025-09-10"},
      {"anthropic.memory_20250818", "{}", R"({"name":"memory","type":"memory_20250818"})",
       "context-management-2025-06-27"},
      {"Anthropic.web_search_20250305", "{}", "none", ""},
      {"web_search_20250305", "{}", "none", ""},
      {"anthropic.web_search_20990101", "{}", "none", ""},
  };
  for (const auto& c : cases) {
    BetaSet betas;
    const auto tool = convert_anthropic_provider_tool(c.id, parse_json_value(c.args), betas);
    EXPECT_EQ(tool ? to_json_text(*tool) : "none", c.tool) << c.id;
    EXPECT_EQ(betas.empty() ? "" : *betas.begin(), c.beta) << c.id;
  }
}

TEST(AnthropicProviderTools, SharedBetaIsAddedOnce) {
  BetaSet betas;
  convert_anthropic_provider_tool("anthropic.web_search_20260209", Json::object(), betas);
  convert_anthropic_provider_tool("anthropic.web_fetch_20260209", Json::object(), betas);
  EXPECT_EQ(betas, (BetaSet{"code-execution-web-tools-2026-02-09"}));
}

TEST(AnthropicProviderTools, NameMaps) {
  const auto tools = drelvo::test::tools_of(R"([
    {"type":"function","name":"web_search","input_schema":{}},
    {"type":"provider","id":"anthropic.web_fetch_20250910","name":"n1","args":{}},
    {"type":"provider","id":"anthropic.web_fetch_20260209","name":"n2","args":{}},
    {"type":"provider","id":"anthropic.text_editor_20250124","name":"ed1","args":{}},
    {"type":"provider","id":"anthropic.text_editor_20250429","name":"ed2","args":{}},
    {"type":"provider","id":"anthropic.web_search_20990101","name":"odd","args":{}}
  ])");
  const ProviderToolNames names = provider_tool_name_map(tools);
  EXPECT_EQ(names.caller_to_wire.size(), 4u);
  EXPECT_EQ(names.caller_to_wire.at("n1"), "web_fetch");
  EXPECT_EQ(names.caller_to_wire.at("ed1"), "str_replace_editor");
  EXPECT_EQ(names.caller_to_wire.at("ed2"), "str_replace_based_edit_tool");
  EXPECT_EQ(lookup_caller_tool_name(names, "web_fetch"), "n2");  // the later tool wins
  EXPECT_EQ(lookup_caller_tool_name(names, "web_search"), "web_search");
  EXPECT_EQ(lookup_wire_tool_name(names, "n1"), "web_fetch");
  EXPECT_EQ(lookup_wire_tool_name(names, "odd"), "odd");
  EXPECT_EQ(lookup_caller_tool_name(ProviderToolNames{}, "bash"), "bash");
}
