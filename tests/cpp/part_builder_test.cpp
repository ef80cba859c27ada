/*
 * Drives a PartBuilder with text, reasoning and tool input calls, then compares the parts it
 * queued, as one-line summaries, with an exact list. Text and reasoning each have at most one open
 * block, while several tool inputs can be open at once, told apart by an integer key. The expected
 * lists therefore show both what a call adds and what it ends on its own. The queue is read only
 * after the last call, so order is part of each check.
 */
#include "providers/common/part_builder.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "support/chat_support.hpp"

using namespace drelvo;
using providers::common::PartBuilder;

namespace {

// Empties the queue in order, so a second call would return only parts added since.
std::vector<std::string> taken(PartBuilder& parts) {
  std::vector<std::string> out;
  while (parts.has_pending()) out.push_back(test::summarize(core::StreamItem(parts.take())));
  return out;
}

// Turns a tool input's collected text into the call's JSON. Text that does not parse gives `{}`,
// so "not json" still ends in a ToolCall.
core::Json as_json_or_empty(const std::string& arguments) {
  try {
    return core::parse_json_value(arguments);
  } catch (const core::JsonReadError&) {
    return core::Json::object();
  }
}

}  // namespace

TEST(PartBuilder, BlocksAndToolInputs) {
  PartBuilder parts({});
  parts.close_text();  // nothing open: nothing to close
  // No block was opened, so this first delta queues TextStart before its own part.
  parts.text_delta("0", "a");
  parts.text_delta("ignored while 0 is open", "b");
  // Reasoning does not end the open text: TextEnd comes only with close_text below.
  parts.reasoning_delta("r", "think");
  parts.close_text();
  parts.close_reasoning();
  // Inputs end in the order they were started, not by key: call_b with key 3 ends before call_a
  // with key 1.
  parts.start_tool_input(3, "call_b", "second");
  parts.start_tool_input(1, "call_a", "first");
  // The pieces `{"x":` and `1}` are joined and parsed only at the end, giving `{"x":1}`. Keys 7
  // and 9 were never started, so they queue nothing.
  parts.tool_input_delta(1, R"({"x":)");
  parts.tool_input_delta(7, "unknown key");
  parts.tool_input_delta(1, "1}");
  parts.tool_input_delta(3, "not json");
  parts.end_tool_input(9, as_json_or_empty);
  parts.end_tool_inputs(as_json_or_empty);
  EXPECT_FALSE(parts.has_tool_input(1));
  parts.finish(std::nullopt);
  EXPECT_EQ(taken(parts), (std::vector<std::string>{
                              "StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", R"(TextDelta 0 "b")",
                              "ReasoningStart r", R"(ReasoningDelta r "think")", "TextEnd 0", "ReasoningEnd r",
                              "ToolInputStart call_b second", "ToolInputStart call_a first",
                              R"(ToolInputDelta call_a "{\"x\":")", R"(ToolInputDelta call_a "1}")",
                              R"(ToolInputDelta call_b "not json")", "ToolInputEnd call_b",
                              "ToolCall call_b second {}", "ToolInputEnd call_a", R"(ToolCall call_a first {"x":1})",
                              "Finish stop/- in=- out=- -"}));
}

TEST(PartBuilder, FinishAfterAnError) {
  PartBuilder parts({});
  // Set before the failure to show that neither survives it: Finish reads error with no counts,
  // while the JSON given to finish is still passed on.
  parts.set_finish_reason({core::UnifiedFinishReason::Length, "length"});
  core::Usage usage;
  usage.input_tokens.total = 4;
  parts.set_usage(usage);
  parts.fail(core::CoreError::invalid_response_data("cut"));
  parts.finish(core::Json{{"x", 1}});
  const auto out = taken(parts);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], R"(Finish error/- in=- out=- {"x":1})");
}

TEST(PartBuilder, ReopeningEndsWhatIsOpen) {
  PartBuilder parts({});
  parts.open_text("0");
  // Ends block 0 first. Block 1 is never ended here, as the reasoning that follows leaves it open.
  parts.open_text("1");
  parts.open_reasoning("r0");
  parts.reasoning_delta("x", "a");
  parts.open_reasoning("r1");
  parts.start_tool_input(0, "call_a", "f");
  parts.tool_input_delta(0, R"({"x":1})");
  // Key 0 is still in use, so call_a is ended first. It gets no ToolCall, although its arguments
  // are complete JSON.
  parts.start_tool_input(0, "call_b", "g");
  parts.start_tool_input(1, "call_c", "h");
  // Ends both open inputs without a ToolCall and frees their keys.
  parts.drop_tool_inputs();
  EXPECT_FALSE(parts.has_tool_input(0));
  EXPECT_EQ(taken(parts), (std::vector<std::string>{
                              "StreamStart warnings=0", "TextStart 0", "TextEnd 0", "TextStart 1", "ReasoningStart r0",
                              R"(ReasoningDelta r0 "a")", "ReasoningEnd r0", "ReasoningStart r1",
                              "ToolInputStart call_a f", R"(ToolInputDelta call_a "{\"x\":1}")", "ToolInputEnd call_a",
                              "ToolInputStart call_b g", "ToolInputStart call_c h",
                              "ToolInputEnd call_b", "ToolInputEnd call_c"}));
}
