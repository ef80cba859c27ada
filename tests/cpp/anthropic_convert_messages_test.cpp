#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "providers/anthropic/convert_messages.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::Json;
using drelvo::core::to_json_text;
using drelvo::test::prompt_of;
using drelvo::test::warning_lines;

namespace {

struct Assembled {
  std::string system;  // "absent" or compact JSON
  std::string messages;
  std::vector<std::string> betas;
  std::vector<std::string> warnings;
};

Assembled assemble(const char* prompt_json, bool thinking = false, const char* tools_json = "[]") {
  const auto tools = drelvo::test::tools_of(tools_json);
  const auto names = provider_tool_name_map(tools);
  auto c = build_anthropic_messages(prompt_of(prompt_json), thinking, names);
  Assembled out;
  out.system = c.system ? to_json_text(Json(*c.system)) : "absent";
  out.messages = to_json_text(Json(c.messages));
  out.betas.assign(c.betas.begin(), c.betas.end());
  out.warnings = warning_lines(c.warnings);
  return out;
}

#define TEXT(t) R"({"type":"text","text":")" t R"("})"

}  // namespace

TEST(AnthropicMessages, Grouping) {
  struct Case {
    const char* prompt;
    const char* system;
    const char* messages;
    std::vector<std::string> betas;
  } cases[] = {
      {R"([{"role":"system","content":[)" TEXT("a") "," TEXT("b") R"(]},{"role":"user","content":[)" TEXT("u") "]}]",
       R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])",
       R"([{"role":"user","content":[{"type":"text","text":"u"}]}])", {}},
      {R"([{"role":"user","content":[)" TEXT("1") R"(]},{"role":"system","content":[{"type":"image","image":[1],"media_type":"image/png"}]},{"role":"system","content":[)" TEXT("s") R"(]},{"role":"user","content":[)" TEXT("2") "]}]",
       "absent",
       R"([{"role":"user","content":[{"type":"text","text":"1"}]},{"role":"system","content":[]},{"role":"system","content":[{"type":"text","text":"s"}]},{"role":"user","content":[{"type":"text","text":"2"}]}])",
       {"mid-conversation-system-2026-04-07"}},
      {R"([{"role":"user","content":[)" TEXT("1") R"(]},{"role":"tool","content":[{"type":"tool_result","tool_call_id":"c","result":{"type":"text","value":"r"}}]},{"role":"user","content":[)" TEXT("2") R"(]},{"role":"assistant","content":[)" TEXT("a") R"(]},{"role":"assistant","content":[)" TEXT("  b\\n") "]}]",
       "absent",
       R"([{"role":"user","content":[{"type":"text","text":"1"},{"type":"tool_result","tool_use_id":"c","content":"r"},{"type":"text","text":"2"}]},{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}])",
       {}},
      // a final user message is never trimmed; a group with nothing left makes no message
      {R"([{"role":"system","content":[{"type":"image","image":[1],"media_type":"image/png"}]},{"role":"assistant","content":[{"type":"reasoning","text":"r","signature":"s"}]},{"role":"user","content":[)" TEXT(" u ") "]}]",
       "absent", R"([{"role":"user","content":[{"type":"text","text":" u "}]}])", {}},
  };
  for (const auto& c : cases) {
    const auto out = assemble(c.prompt);
    EXPECT_EQ(out.system, c.system) << c.prompt;
    EXPECT_EQ(out.messages, c.messages) << c.prompt;
    EXPECT_EQ(out.betas, c.betas) << c.prompt;
  }
}

TEST(AnthropicMessages, CacheBreakpointsCountAcrossThePrompt) {
  const auto out = assemble(R"([
    {"role":"system","content":[{"type":"text","text":"s","provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}},
                                {"type":"image","image":[1],"media_type":"image/png"}],
     "provider_options":{"anthropic":{"cacheControl":{"type":"never"}}}},
    {"role":"user","content":[
      {"type":"text","text":"1","provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}},
      {"type":"text","text":"2","provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}},
      {"type":"text","text":"3","provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}},
      {"type":"text","text":"4","provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}}],
     "provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}},
    {"role":"user","content":[{"type":"reasoning","text":"r","signature":"s"}]}
  ])");
  EXPECT_EQ(out.system, R"([{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}])");
  EXPECT_EQ(out.messages,
            R"([{"role":"user","content":[{"type":"text","text":"1","cache_control":{"type":"ephemeral"}},{"type":"text","text":"2","cache_control":{"type":"ephemeral"}},{"type":"text","text":"3","cache_control":{"type":"ephemeral"}},{"type":"text","text":"4"}]}])");
  // part warnings first, then the validator's
  EXPECT_EQ(out.warnings,
            (std::vector<std::string>{
                "other|sending reasoning content is disabled for this model",
                "unsupported|cacheControl breakpoint limit|Maximum 4 cache breakpoints exceeded (found 5). This "
                "breakpoint will be ignored.",
                "unsupported|cacheControl breakpoint limit|Maximum 4 cache breakpoints exceeded (found 6). This "
                "breakpoint will be ignored."}));
}

// Calls the service ran go back as the blocks it gave them, so that a
// conversation continues after web search, code execution or MCP use.
TEST(AnthropicMessages, ProviderExecutedCallsInHistory) {
  const char* tools = R"([{"type":"provider","id":"anthropic.web_search_20250305","name":"search","args":{}},
                          {"type":"provider","id":"anthropic.bash_20250124","name":"shell","args":{}}])";
  const auto out = assemble(R"([
    {"role":"user","content":[{"type":"text","text":"q"}]},
    {"role":"assistant","content":[
      {"type":"tool_call","tool_call_id":"s1","tool_name":"search","input":{"query":"x"}},
      {"type":"tool_result","tool_call_id":"s1","tool_name":"search","result":[]},
      {"type":"tool_call","tool_call_id":"c1","tool_name":"code_execution","input":{"code":"1"}},
      {"type":"tool_result","tool_call_id":"c1","tool_name":"code_execution","result":{"type":"code_execution_result","stdout":"1","stderr":"","return_code":0,"content":[]}},
      {"type":"tool_call","tool_call_id":"m1","tool_name":"echo","input":{},"provider_options":{"anthropic":{"type":"mcp-tool-use","serverName":"srv"}}},
      {"type":"tool_result","tool_call_id":"m1","tool_name":"echo","result":[{"type":"text","text":"hi"}],"is_error":true},
      {"type":"tool_call","tool_call_id":"b1","tool_name":"shell","input":{"command":"ls"}},
      {"type":"tool_call","tool_call_id":"f1","tool_name":"web_search","input":{}}
    ]}
  ])",
                            false, tools);
  const Json messages = drelvo::core::parse_json_value(out.messages);
  const Json& content = messages.at(1).at("content");
  EXPECT_EQ(to_json_text(content.at(0)), R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"x"}})");
  EXPECT_EQ(content.at(1).at("type"), "web_search_tool_result");
  EXPECT_EQ(to_json_text(content.at(2)),
            R"({"type":"server_tool_use","id":"c1","name":"code_execution","input":{"code":"1"}})");
  EXPECT_EQ(content.at(3).at("type"), "code_execution_tool_result");
  EXPECT_EQ(to_json_text(content.at(4)),
            R"({"type":"mcp_tool_use","id":"m1","name":"echo","input":{},"server_name":"srv"})");
  EXPECT_EQ(to_json_text(content.at(5)),
            R"({"type":"mcp_tool_result","tool_use_id":"m1","is_error":true,"content":[{"type":"text","text":"hi"}]})");
  // a client-side provider tool stays tool_use; so does a server name without a result or a provider tool
  EXPECT_EQ(to_json_text(content.at(6)), R"({"type":"tool_use","id":"b1","name":"shell","input":{"command":"ls"}})");
  EXPECT_EQ(content.at(7).at("type"), "tool_use");
  EXPECT_TRUE(out.warnings.empty());
}

TEST(AnthropicMessages, FlushGroup) {
  std::vector<Json> messages;
  std::vector<Json> pending;
  PendingRole role = PendingRole::Assistant;
  flush_anthropic_message_group(messages, role, pending);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(role, PendingRole::None);
  pending.push_back(Json{{"type", "text"}, {"text", "x"}});
  role = PendingRole::User;
  flush_anthropic_message_group(messages, role, pending);
  EXPECT_EQ(to_json_text(Json(messages)), R"([{"role":"user","content":[{"type":"text","text":"x"}]}])");
  EXPECT_TRUE(pending.empty());
}

#undef TEXT
