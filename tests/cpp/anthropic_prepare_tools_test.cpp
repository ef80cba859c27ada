#include "providers/anthropic/prepare_tools.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::Json;
using drelvo::core::ToolChoice;
using drelvo::core::to_json_text;
using drelvo::test::tools_of;
using drelvo::test::warning_lines;

namespace {

struct Prepared {
  std::string tools;  // "absent" or the compact array
  std::string choice;
  std::vector<std::string> betas;
  std::vector<std::string> warnings;
};

Prepared prepare(const char* tools_json, ToolChoice choice, ToolPreparation how = {}) {
  const auto tools = tools_of(tools_json);
  auto p = prepare_anthropic_tools(tools, choice, how);
  Prepared out;
  if (p.tools) {
    Json list = Json::array();
    for (const auto& t : *p.tools) list.push_back(t);
    out.tools = to_json_text(list);
  } else {
    out.tools = "absent";
  }
  out.choice = p.tool_choice ? to_json_text(*p.tool_choice) : "absent";
  out.betas.assign(p.betas.begin(), p.betas.end());
  out.warnings = warning_lines(p.warnings);
  return out;
}

constexpr const char* kFunction = R"([{"type":"function","name":"f","input_schema":{"type":"object"}}])";
const ToolChoice kAuto{};
const ToolChoice kNone{ToolChoice::Kind::None, ""};
const ToolChoice kRequired{ToolChoice::Kind::Required, ""};
const ToolChoice kNamed{ToolChoice::Kind::Tool, "f"};

}  // namespace

TEST(AnthropicPrepareTools, ToolChoice) {
  struct Case {
    ToolChoice choice;
    bool disable_parallel;
    const char* expected;
  } cases[] = {
      {kAuto, false, R"({"type":"auto"})"},
      {kRequired, false, R"({"type":"any"})"},
      {kNamed, true, R"({"type":"tool","name":"f","disable_parallel_tool_use":true})"},
      {kAuto, true, R"({"type":"auto","disable_parallel_tool_use":true})"},
      // "none" keeps the tools and has no parallel-use setting
      {kNone, true, R"({"type":"none"})"},
  };
  for (const auto& c : cases) {
    const auto p = prepare(kFunction, c.choice, {c.disable_parallel, false, false});
    EXPECT_EQ(p.choice, c.expected);
    EXPECT_EQ(p.tools, R"([{"name":"f","input_schema":{"type":"object"}}])");
  }
}

TEST(AnthropicPrepareTools, NoToolLeftSendsNeitherMember) {
  auto p = prepare("[]", kRequired, {true, true, true});
  EXPECT_EQ(p.tools, "absent");
  EXPECT_EQ(p.choice, "absent");
  EXPECT_TRUE(p.betas.empty() && p.warnings.empty());

  p = prepare(R"([{"type":"provider","id":"anthropic.nope_1","name":"x","args":{}}])", kAuto);
  EXPECT_EQ(p.tools, "absent");
  EXPECT_EQ(p.choice, "absent");
  EXPECT_EQ(p.warnings, std::vector<std::string>{"unsupported|provider-defined tool anthropic.nope_1|"});
}

TEST(AnthropicPrepareTools, FunctionTools) {
  struct Case {
    const char* tools;
    ToolPreparation how;
    const char* expected;
    std::vector<std::string> betas;
    std::vector<std::string> warnings;
  } cases[] = {
      {R"([{"type":"function","name":"f","description":"d","input_schema":{},"strict":false}])",
       {false, false, false}, R"([{"name":"f","input_schema":{},"description":"d"}])", {},
       {"unsupported|strict|Tool 'f' has strict: false, but strict mode is not supported by this provider. The strict "
        "property will be ignored."}},
      {R"([{"type":"function","name":"f","input_schema":{},"strict":false},{"type":"function","name":"g","input_schema":{}}])",
       {false, true, false}, R"([{"name":"f","input_schema":{},"strict":false},{"name":"g","input_schema":{}}])",
       {"structured-outputs-2025-11-13"}, {}},
      // streaming default; a tool's own false switches it off, a string counts as absent
      {R"([{"type":"function","name":"f","input_schema":{}},
          {"type":"function","name":"g","input_schema":{},"provider_options":{"anthropic":{"eagerInputStreaming":false}}},
          {"type":"function","name":"h","input_schema":{},"provider_options":{"anthropic":{"eagerInputStreaming":"true"}}}])",
       {false, false, true},
       R"([{"name":"f","input_schema":{},"eager_input_streaming":true},{"name":"g","input_schema":{}},{"name":"h","input_schema":{},"eager_input_streaming":true}])",
       {}, {}},
      {R"([{"type":"function","name":"f","input_schema":{},"provider_options":{"anthropic":{"eagerInputStreaming":true,
          "deferLoading":true,"allowedCallers":null,"cacheControl":{"type":"ephemeral"}},"openai":{"x":1}},
          "input_examples":[{"input":{"a":1}},{"b":2},3]}])",
       {false, false, false},
       R"([{"name":"f","input_schema":{},"eager_input_streaming":true,"defer_loading":true,"allowed_callers":null,"input_examples":[{"a":1},{"b":2},3]}])",
       {"advanced-tool-use-2025-11-20"}, {}},
      {R"([{"type":"function","name":"f","input_schema":{},"input_examples":[]}])", {false, false, false},
       R"([{"name":"f","input_schema":{},"input_examples":[]}])", {"advanced-tool-use-2025-11-20"}, {}},
  };
  for (const auto& c : cases) {
    const auto p = prepare(c.tools, kAuto, c.how);
    EXPECT_EQ(p.tools, c.expected) << c.tools;
    EXPECT_EQ(p.betas, c.betas) << c.tools;
    EXPECT_EQ(p.warnings, c.warnings) << c.tools;
  }
}

TEST(AnthropicPrepareTools, WarningsInToolOrderAndBetasKept) {
  const auto p = prepare(R"([{"type":"function","name":"f","input_schema":{},"strict":true},
      {"type":"provider","id":"anthropic.bad","name":"b","args":{}},
      {"type":"provider","id":"anthropic.bash_20250124","name":"sh","args":{}}])",
                         kNone);
  ASSERT_EQ(p.warnings.size(), 2u);
  EXPECT_EQ(p.warnings[1], "unsupported|provider-defined tool anthropic.bad|");
  EXPECT_EQ(p.betas, std::vector<std::string>{"computer-use-2025-01-24"});
  EXPECT_EQ(p.tools, R"([{"name":"f","input_schema":{}},{"name":"bash","type":"bash_20250124"}])");
  EXPECT_EQ(p.choice, R"({"type":"none"})");
}
