/*
 * Checks the two ways of dealing with prompt content that a service cannot take as it stands. A
 * PromptCarriage says which kinds of part each role may hold; refuse_unsent_content throws for a
 * part that would be lost, and moved_system_warnings reports system messages that come after the
 * conversation has begun. Both name a message by its place in the caller's prompt, so messages
 * made from the instructions are not counted. The tests build their options from JSON and compare
 * the texts.
 */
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

// Stands for a service that knows its own tool results by their call id.
bool is_service_result(const drelvo::core::ContentPart::ToolResult& result) { return result.tool_call_id == "srv"; }

// The masks are for system, user, assistant and tool messages, in that order.
constexpr PromptCarriage kChat{kText, kText | kMedia, kText | kToolCall, kToolResult};
// The mask lets an assistant message hold tool results, and the function then decides on each one:
// the id "srv" passes and "mine" is refused, with an error of its own.
constexpr PromptCarriage kOwnResults{kText, kText, kText | kToolResult, kToolResult, is_service_result};

// `instructions` is how many messages at the start of the prompt were made from the instructions;
// these must be in the JSON as well.
CallOptions options_of(const char* prompt_json, std::uint32_t instructions = 0) {
  CallOptions options;
  options.instruction_messages = instructions;
  for (const auto& m : drelvo::core::parse_json_value(prompt_json)) {
    LanguageModelPromptMessage message;
    from_json_value(m, message);
    options.prompt.push_back(std::move(message));
  }
  return options;
}

// "" when the prompt is carried, else the error's display text.
std::string refusal(const char* prompt_json, const PromptCarriage& carriage, std::uint32_t instructions = 0) {
  // Built outside the try, so that a mistake in a test's JSON is less likely to pass for a
  // refusal.
  const CallOptions options = options_of(prompt_json, instructions);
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
    // Taken off the index in the error: with 1, the tool message at index 1 is reported as
    // prompt[0].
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
      // Every text of a system message goes; a later system message is the conversion's to place.
      {R"([{"role":"system","content":[{"type":"text","text":""},{"type":"text","text":"b"}]},
           {"role":"user","content":[]},{"role":"system","content":[{"type":"text","text":"c"}]}])",
       &kChat, 0, ""},
      {R"([{"role":"system","content":[{"type":"image","image":[1],"media_type":"image/png"}]}])", &kChat, 0,
       "invalid argument: prompt[0]: Svc cannot send a `image` part in a `system` message"},
      {R"([{"role":"assistant","content":[{"type":"tool_result","tool_call_id":"srv","result":1}]}])", &kOwnResults, 0,
       ""},
      {R"([{"role":"assistant","content":[{"type":"tool_result","tool_call_id":"mine","result":1}]}])", &kOwnResults, 0,
       "invalid argument: prompt[0]: Svc takes back in an `assistant` message only the results of tools it ran"},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(c.prompt, *c.carriage, c.instructions);
    // The empty case needs its own exact comparison. Every string starts with "", so the check
    // below would pass whatever the refusal said.
    if (*c.refusal == '\0') {
      EXPECT_EQ(got, "") << c.prompt;
    } else {
      // Only the start is compared, which lets most rows leave out the advice at the end of the
      // error.
      EXPECT_TRUE(got.starts_with(c.refusal)) << got;
    }
  }
}

TEST(PromptCarriage, WarnsOfEachLaterSystemMessageThatSaysSomething) {
  // The instructions stand first; a blank system message is left out quietly.
  const CallOptions options = options_of(R"([{"role":"system","content":[{"type":"text","text":"Be brief."}]},
      {"role":"system","content":[{"type":"text","text":"Lead."}]},{"role":"user","content":[]},
      {"role":"system","content":[{"type":"text","text":" "}]},{"role":"system","content":[]},
      {"role":"assistant","content":[]},{"role":"system","content":[{"type":"text","text":""},{"type":"text","text":"Now in French."}]}])",
                                         1);
  // Of the seven messages, index 0 is the instructions and "Lead." at 1 still stands ahead of the
  // user message, so neither is reported. Those at 3 and 4 are blank or empty. Only index 6 is
  // left, and without the one instruction message it is prompt[5]. Its first text is empty, but
  // the second is enough to count.
  const auto warnings = moved_system_warnings(options, "Svc");
  ASSERT_EQ(warnings.size(), 1u);
  const auto& moved = std::get<drelvo::core::Warning::Compatibility>(warnings[0].value);
  EXPECT_EQ(moved.feature, "prompt[5]");
  // The start is compared through the optional, which a warning of this kind is expected to fill.
  EXPECT_TRUE(moved.details->starts_with("Svc takes system instructions only ahead of the conversation")) << *moved.details;
  // A system message that opens the prompt needs no warning, even when it does not come from the
  // instructions.
  EXPECT_TRUE(moved_system_warnings(options_of(R"([{"role":"system","content":[{"type":"text","text":"a"}]}])"), "Svc")
                  .empty());
}
