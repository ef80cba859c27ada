#include "core/model/tool.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

// Reads a document and writes the value back, or gives the error's display.
template <class T, class Write>
std::string tool_round_trip(std::string_view text, Write write) {
  try {
    return write(read_document<T>(text));
  } catch (const JsonReadError& e) {
    return e.display();
  }
}

std::string named_tool(std::string_view text) {
  return tool_round_trip<Tool>(text, [](const Tool& t) { return to_json_text(tool_to_value(t)); });
}

std::string choice(std::string_view text) {
  return tool_round_trip<std::optional<ToolChoice>>(text, [](const std::optional<ToolChoice>& c) {
    return c ? to_json_text(tool_choice_to_value(*c)) : std::string("unset");
  });
}

}  // namespace

TEST(Tool, Reading) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"({"name":"f","input_schema":{"type":"object"},"type":"function"})",
       R"({"type":"function","name":"f","input_schema":{"type":"object"}})"},
      {R"({"type":"function","name":"f","input_schema":null,"description":"d","strict":true,)"
       R"("provider_options":{"a":{"x":1},"b":2,"a":3},"input_examples":[{"q":1}],"other":0})",
       R"({"type":"function","name":"f","description":"d","input_schema":null,"strict":true,)"
       R"("provider_options":{"a":3,"b":2},"input_examples":[{"q":1}]})"},
      {R"(["function","f",null,{},null])", R"({"type":"function","name":"f","input_schema":{}})"},
      {R"(["provider","openai.web_search","search",{"k":1}])",
       R"({"type":"provider","id":"openai.web_search","name":"search","args":{"k":1}})"},
      {R"({"type":"function","name":"f"})", "missing field `input_schema` at line 1 column 30"},
      {R"({"type":"provider","id":"i","name":"n"})", "missing field `args` at line 1 column 39"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"Function","name":"f","input_schema":{}})",
       "unknown variant `Function`, expected `function` or `provider` at line 1 column 18"},
      {R"({"type":"function","type":"function"})", "duplicate field `type` at line 1 column 25"},
      {R"({"type":"function","name":"f","name":"g","input_schema":{}})", "duplicate field `name` at line 1 column 59"},
      {R"(["function","f",null,{}])", "invalid length 3, expected struct FunctionTool with 6 elements at line 1 column 24"},
      {R"(["function","f",null,{},null,null,null,1])", "invalid length 7, expected 6 elements in sequence at line 1 column 41"},
      {R"(["provider","i","n"])", "invalid length 2, expected struct ProviderTool with 3 elements at line 1 column 20"},
      {R"({"type":"function","name":"f","input_schema":{},"strict":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 63"},
      {R"({"type":"function","name":"f","input_schema":{},"provider_options":[]})",
       "invalid type: sequence, expected a map at line 1 column 70"},
      {"7", "invalid type: integer `7`, expected internally tagged enum Tool at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(named_tool(c.text), c.result) << c.text;
}

TEST(ToolChoice, Reading) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"null", "unset"},
      {R"("auto")", R"("auto")"},
      {R"("none")", R"("none")"},
      {R"("required")", R"("required")"},
      {R"({"toolName":"f","type":"tool","x":[1]})", R"({"type":"tool","toolName":"f"})"},
      {R"("Auto")",
       "unknown toolChoice 'Auto' (expected auto/none/required or {type:\"tool\",toolName}) at line 1 column 6"},
      {R"({"type":"auto"})", "unknown toolChoice type 'auto' (expected \"tool\") at line 1 column 15"},
      {R"({"type":"tool"})", "toolChoice {type:\"tool\"} requires a toolName field at line 1 column 15"},
      {R"({"type":"tool","toolName":null})", "toolChoice {type:\"tool\"} requires a toolName field at line 1 column 31"},
      {"5",
       "invalid type: integer `5`, expected `auto`, `none`, `required` or {\"type\": \"tool\", \"toolName\": ...} at "
       "line 1 column 1"},
      {R"(["tool","f"])",
       "invalid type: sequence, expected `auto`, `none`, `required` or {\"type\": \"tool\", \"toolName\": ...} at "
       "line 1 column 12"},
      {R"({"toolName":"f"})", "missing field `type` at line 1 column 16"},
      {R"({"type":"tool","type":"tool","toolName":"f"})", "duplicate field `type` at line 1 column 44"},
      {R"({"type":1,"toolName":"f"})", "invalid type: integer `1`, expected a string at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(choice(c.text), c.result) << c.text;
}
