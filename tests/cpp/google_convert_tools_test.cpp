#include "providers/google/convert_tools.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::google;
using drelvo::core::Json;
using drelvo::core::ToolChoice;
using drelvo::core::to_json_text;
using drelvo::test::tools_of;
using drelvo::test::warning_lines;

namespace {

struct ToolsConverted {
  std::vector<std::string> warnings;
  std::string tools;   // "absent" or compact JSON
  std::string config;  // "absent" or compact JSON
};

ToolsConverted convert_google_tools(const char* tools_json, ToolChoice choice, const char* model) {
  const auto tools = tools_of(tools_json);
  auto r = convert_gemini_tools(tools, choice, model);
  return {warning_lines(r.warnings), r.tools ? to_json_text(Json(*r.tools)) : "absent",
          r.tool_config ? to_json_text(*r.tool_config) : "absent"};
}

ToolChoice named(const char* name) { return {ToolChoice::Kind::Tool, name}; }

#define FN(name, extra) R"({"type":"function","name":")" name R"(","input_schema":{"type":"object","properties":{"q":{"type":"string"}}})" extra "}"
#define PT(id) R"({"type":"provider","id":")" id R"(","name":"n","args":{"k":1}})"

}  // namespace

TEST(GoogleTools, SupportFlags) {
  struct Case {
    const char* model;
    bool v2, v25, v3;
  } cases[] = {
      {"gemini-2.0-flash", true, false, false},
      {"gemini-2.5-pro", true, true, false},
      {"models/gemini-2.5-flash", true, true, false},
      {"gemini-3-pro-preview", true, true, true},
      {"gemini-1.5-pro", false, false, false},
      {"gemini-pro", false, false, false},
      {"gemini-pro-vision", false, false, false},
      {"gemini-robotics-er-1.5-preview", false, false, false},
      {"gemma-3", false, false, false},
      {"my-nano-banana", true, false, false},
      {"GEMINI-2.5-PRO", true, true, false},
      {"gemini-20", true, true, true},
      {"tunedModels/gemini-2.0-x", true, false, false},
  };
  for (const auto& c : cases) {
    const auto s = gemini_tool_support(c.model);
    EXPECT_EQ(s.is_gemini_2_or_newer, c.v2) << c.model;
    EXPECT_EQ(s.is_gemini_2_5_or_newer, c.v25) << c.model;
    EXPECT_EQ(s.is_gemini_3_or_newer, c.v3) << c.model;
  }
}

TEST(GoogleTools, Conversion) {
  const ToolChoice automatic;
  const ToolChoice required{ToolChoice::Kind::Required, ""};
  const ToolChoice none{ToolChoice::Kind::None, ""};
  const std::string decl_f = R"({"name":"f","parameters":{"type":"object","properties":{"q":{"type":"string"}}},"description":""})";
  const std::string decl_g = R"({"name":"g","parameters":{"type":"object","properties":{"q":{"type":"string"}}},"description":""})";
  struct Case {
    std::string tools;
    ToolChoice choice;
    const char* model;
    ToolsConverted expected;
  } cases[] = {
      {"[]", required, "gemini-2.5-pro", {{}, "absent", "absent"}},
      {"[" FN("f", "") "," PT("google.google_search") "]", automatic, "gemini-2.5-flash",
       {{"unsupported|combination of function and provider-defined tools|"}, R"([{"googleSearch":{"k":1}}])", "absent"}},
      {"[" FN("f", "") "," PT("google.google_search") "]", automatic, "gemini-3-pro-preview",
       {{},
        R"([{"googleSearch":{"k":1}},{"functionDeclarations":[{"name":"f","description":"","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}]}])",
        R"({"functionCallingConfig":{"mode":"VALIDATED"},"includeServerSideToolInvocations":true})"}},
      {"[" FN("f", "") "," PT("google.code_execution") "]", named("f"), "gemini-3-pro-preview",
       {{}, R"([{"codeExecution":{}},{"functionDeclarations":[{"name":"f","description":"","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}]}])",
        R"({"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["f"]},"includeServerSideToolInvocations":true})"}},
      {"[" FN("f", "") "," PT("google.other") "]", automatic, "gemini-3-pro-preview",
       {{"unsupported|provider-defined tool google.other|"}, "absent", "absent"}},
      {"[" PT("google.url_context") "]", automatic, "gemini-1.5-pro",
       {{"unsupported|provider-defined tool google.url_context|The URL context tool is not supported with other Gemini models than Gemini 2."},
        "absent", "absent"}},
      {"[" PT("google.file_search") "," PT("google.google_maps") "," PT("google.enterprise_web_search") "]", automatic,
       "gemini-2.0-flash",
       {{"unsupported|provider-defined tool google.file_search|The file search tool is only supported with Gemini 2.5 models and Gemini 3 models."},
        R"([{"googleMaps":{}},{"enterpriseWebSearch":{}}])", "absent"}},
      {"[" PT("google.file_search") "," PT("google.url_context") "]", automatic, "gemini-2.5-pro",
       {{}, R"([{"fileSearch":{"k":1}},{"urlContext":{}}])", "absent"}},
      {"[" FN("f", "") "," FN("g", R"(,"strict":true)") "]", required, "gemini-2.5-pro",
       {{}, "[{\"functionDeclarations\":[" + decl_f + "," + decl_g + "]}]",
        R"({"functionCallingConfig":{"mode":"VALIDATED"}})"}},
      {"[" FN("f", "") "]", required, "gemini-2.5-pro",
       {{}, "[{\"functionDeclarations\":[" + decl_f + "]}]", R"({"functionCallingConfig":{"mode":"ANY"}})"}},
      {"[" FN("f", "") "]", none, "gemini-2.5-pro",
       {{}, "[{\"functionDeclarations\":[" + decl_f + "]}]", R"({"functionCallingConfig":{"mode":"NONE"}})"}},
      {"[" FN("f", "") "]", automatic, "gemini-2.5-pro",
       {{}, "[{\"functionDeclarations\":[" + decl_f + "]}]", R"({"functionCallingConfig":{"mode":"AUTO"}})"}},
      {"[" FN("get_weather", R"(,"description":"w")") "]", named("get_weather"), "gemini-2.5-pro",
       {{}, R"([{"functionDeclarations":[{"name":"get_weather","parameters":{"type":"object","properties":{"q":{"type":"string"}}},"description":"w"}]}])",
        R"({"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["get_weather"]}})"}},
  };
  for (const auto& c : cases) {
    const auto got = convert_google_tools(c.tools.c_str(), c.choice, c.model);
    EXPECT_EQ(got.warnings, c.expected.warnings) << c.tools;
    EXPECT_EQ(got.tools, c.expected.tools) << c.tools;
    EXPECT_EQ(got.config, c.expected.config) << c.tools;
  }
}

TEST(GoogleTools, EmptyObjectSchemaOnBothPaths) {
  const char* tool = R"({"type":"function","name":"f","input_schema":{"type":"object"}})";
  EXPECT_EQ(convert_google_tools((std::string("[") + tool + "]").c_str(), {}, "gemini-2.5-pro").tools,
            R"([{"functionDeclarations":[{"name":"f","parameters":null,"description":""}]}])");
  EXPECT_EQ(convert_google_tools((std::string("[") + tool + "," PT("google.google_search") "]").c_str(), {}, "gemini-3-pro").tools,
            R"([{"googleSearch":{"k":1}},{"functionDeclarations":[{"name":"f","description":""}]}])");
}

TEST(GoogleTools, DeclarationEntriesSetStrictOnly) {
  const auto tools = tools_of("[" FN("a", "") "," FN("b", R"(,"strict":true)") "," FN("c", R"(,"strict":false)") "]");
  std::vector<const drelvo::core::FunctionTool*> functions;
  for (const auto& t : tools) functions.push_back(&std::get<drelvo::core::FunctionTool>(t.value));
  bool strict = false;
  EXPECT_EQ(google_function_declaration_entry(functions, strict).size(), 3u);
  EXPECT_TRUE(strict);
  bool untouched = true;
  EXPECT_TRUE(google_function_declaration_entry({}, untouched).empty());
  google_function_declaration_entry(std::span(functions).first(1), untouched);
  EXPECT_TRUE(untouched);
}

#undef FN
#undef PT
