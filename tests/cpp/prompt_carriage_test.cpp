#include "providers/common/prompt_carriage.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"

using drelvo::core::CallOptions;
using drelvo::core::CoreError;
using drelvo::core::LanguageModelPromptMessage;
using namespace drelvo::providers::common;
using namespace drelvo::providers::common::part_kinds;

namespace {

bool is_service_result(const drelvo::core::ContentPart::ToolResult& result) { return result.tool_call_id == "srv"; }

constexpr PromptCarriage kChat{kText, kText | kMedia, kText | kToolCall, kToolResult, true};
constexpr PromptCarriage kLeading{kText, kText, kText | kToolResult, kToolResult, false, true, is_service_result};

// "" when the prompt is carried, else the error's display text.
std::string refusal(const char* prompt_json, const PromptCarriage& carriage, std::uint32_t instructions = 0) {
  CallOptions options;
  options.instruction_messages = instructions;
  for (const auto& m : drelvo::core::parse_json_value(prompt_json)) {
    LanguageModelPromptMessage message;
    from_json_value(m, message);
    options.prompt.push_back(std::move(message));
  }
  try {
    refuse_unsent_content(options, carriage, "Svc");
    return "";
  } catch (const CoreError& e) {
    return e.display();
  }
}

}  // namespace

TEST(PromptCarriage, RefusesWhatWouldBeLeftOutNamingTheCallersMessage) {
  const struct {
    const char* prompt;
    const PromptCarriage* carriage;
    std::uint32_t instructions;
    const char* refusal;  // its start; "" when carried
  } cases[] = {
      {R"([{"role":"user","content":[{"type":"text","text":"hi"}]},
           {"role":"tool","content":[{"type":"text","text":"21C"}]}])",
       &kChat, 0,
       R"(invalid argument: prompt[1]: Svc cannot send a `text` part in a `tool` message; a `tool` message holds )"
       R"(the results of tool calls as `tool_result` parts, such as {"role": "tool", "content": [{"type": )"
       R"("tool_result", "tool_call_id": "call_1", "tool_name": "get_weather", "result": "21C"}]})"},
      // The message made of the instructions is not the caller's.
      {R"([{"role":"system","content":[{"type":"text","text":"Be brief."}]},
           {"role":"tool","content":[{"type":"text","text":"21C"}]}])",
       &kChat, 1, "invalid argument: prompt[0]: Svc cannot send a `text` part"},
      {R"([{"role":"user","content":[{"type":"tool_result","tool_call_id":"c","result":1}]}])", &kChat, 0,
       "invalid argument: prompt[0]: Svc cannot send a `tool_result` part in a `user` message; the result of a tool "
       "call goes in a `tool` message, such as"},
      {R"([{"role":"assistant","content":[{"type":"file_url","url":"u","media_type":"image/png"}]}])", &kChat, 0,
       "invalid argument: prompt[0]: Svc cannot send a `file_url` part in an `assistant` message; files and images "
       "go in a `user` message"},
      // Empty texts lose nothing; an answer's reasoning goes back only where it is taken.
      {R"([{"role":"tool","content":[{"type":"text","text":" "}]},
           {"role":"assistant","content":[{"type":"reasoning","text":"r"},{"type":"text","text":""}]}])",
       &kChat, 0, ""},
      {R"([{"role":"user","content":[{"type":"reasoning","text":"r"}]}])", &kChat, 0,
       "invalid argument: prompt[0]: Svc cannot send a `reasoning` part in a `user` message"},
      // Only the first text of a system message goes, empty or not.
      {R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":""}]}])", &kChat, 0, ""},
      {R"([{"role":"system","content":[{"type":"text","text":""},{"type":"text","text":"b"}]}])", &kChat, 0,
       "invalid argument: prompt[0]: Svc takes one text per system message"},
      {R"([{"role":"system","content":[{"type":"text","text":"a"}]},{"role":"user","content":[]},
           {"role":"system","content":[{"type":"text","text":"b"}]}])",
       &kLeading, 0, "invalid argument: prompt[2]: Svc takes system messages only ahead of the conversation"},
      {R"([{"role":"assistant","content":[{"type":"tool_result","tool_call_id":"srv","result":1}]}])", &kLeading, 0,
       ""},
      {R"([{"role":"assistant","content":[{"type":"tool_result","tool_call_id":"mine","result":1}]}])", &kLeading, 0,
       "invalid argument: prompt[0]: Svc takes back in an `assistant` message only the results of tools it ran"},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(c.prompt, *c.carriage, c.instructions);
    if (*c.refusal == '\0') {
      EXPECT_EQ(got, "") << c.prompt;
    } else {
      EXPECT_TRUE(got.starts_with(c.refusal)) << got;
    }
  }
}
