/*
 * Checks a prompt against what a service can carry and words the outcome for the caller. Each part
 * becomes a single bit that is tested against the mask for its message's role; a part outside the
 * mask ends the walk with an exception whose text names the place and offers a replacement. A
 * second, separate walk collects warnings for system messages that come after the conversation
 * began. Both walks share the naming of places and only read the prompt.
 */
#include "providers/common/prompt_carriage.hpp"

#include <string>
#include <variant>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"
#include "providers/common/prompt_parts.hpp"

namespace drelvo::providers::common {

using core::ContentPart;
using core::Role;

namespace {

// Tool leaves the switch for the last return, so the function has a result on every path and the
// compiler can still point out a role without a case.
PartKinds kinds_of(const PromptCarriage& carriage, Role role) {
  switch (role) {
    case Role::System: return carriage.system;
    case Role::User: return carriage.user;
    case Role::Assistant: return carriage.assistant;
    case Role::Tool: break;
  }
  return carriage.tool;
}

// The shift relies on the variant's alternatives standing in the order of the `part_kinds`
// constants: a ToolResult at index 8 gives 256, which is kToolResult. Reordering the alternatives
// without the constants would make the masks test the wrong kinds.
PartKinds bit_of(const ContentPart& part) { return static_cast<PartKinds>(1U << part.value.index()); }

bool is_blank_text(const ContentPart& part) {
  const auto* text = std::get_if<ContentPart::Text>(&part.value);
  return text && is_blank(text->text);
}

// A tool message as this module reads one, its result `result` (JSON text).
std::string tool_message_example(std::string_view result) {
  return R"({"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "call_1", )"
         R"("tool_name": "get_weather", "result": )" +
         std::string(result) + "}]}";
}

// A text as the result of that example: the text itself, cut short.
std::string result_example(const ContentPart& part) {
  // The return value is spliced into the example as raw JSON, so it must carry its own quotes, in
  // the fixed answer as well.
  const auto* text = std::get_if<ContentPart::Text>(&part.value);
  if (!text) return "\"21C\"";
  constexpr std::size_t kShown = 40;
  // The limit counts bytes, and the cut moves back to a character boundary so that a multi-byte
  // character is not split. The size comparison adds the ellipsis only when something was cut.
  std::string shown(core::floor_char_boundary(text->text, kShown));
  if (shown.size() < text->text.size()) shown += "\xE2\x80\xA6";
  std::string out;
  // Escaping keeps the example valid JSON when the caller's text holds quotes or line breaks.
  core::append_json_string(out, shown);
  return out;
}

// The role is looked at first: in a `tool` message the advice explains what such a message holds,
// with the caller's own text as the sample result. For the other roles the kind of the part alone
// decides.
std::string what_to_write(Role role, const ContentPart& part) {
  if (role == Role::Tool) {
    std::string advice = "a `tool` message holds the results of tool calls as `tool_result` parts, such as " +
                         tool_message_example(result_example(part));
    if (!std::holds_alternative<ContentPart::Text>(part.value)) advice += "; other content goes in a `user` message";
    return advice;
  }
  return std::visit(
      [&](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ContentPart::ToolResult>) {
          return "the result of a tool call goes in a `tool` message, such as " + tool_message_example("\"21C\"");
        } else if constexpr (std::is_same_v<P, ContentPart::ToolCall>) {
          return "a tool call goes in an `assistant` message, such as "
                 R"({"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "call_1", )"
                 R"("tool_name": "get_weather", "input": {"city": "Paris"}}]})";
        } else if constexpr (std::is_same_v<P, ContentPart::Reasoning>) {
          return "reasoning goes back only in the `assistant` message whose answer gave it";
        } else if constexpr (std::is_same_v<P, ContentPart::Text>) {
          return "write the text in a `user` message";
        } else {
          return "files and images go in a `user` message";
        }
      },
      part.value);
}

// Where the message stands in the prompt the caller wrote.
std::string message_place(const core::CallOptions& options, std::size_t index) {
  // The instruction messages stand first in `options.prompt` and are not part of the caller's
  // numbering: with 2 of them, index 3 is reported as "prompt[1]".
  if (index < options.instruction_messages) return "the call's instructions";
  return "prompt[" + std::to_string(index - options.instruction_messages) + "]";
}

[[noreturn]] void refuse(const core::CallOptions& options, std::size_t index, std::string text) {
  throw core::CoreError::invalid_argument(message_place(options, index) + ": " + std::move(text));
}

}  // namespace

void refuse_unsent_content(const core::CallOptions& options, const PromptCarriage& carriage,
                           std::string_view service) {
  for (std::size_t i = 0; i < options.prompt.size(); ++i) {
    const auto& message = options.prompt[i];
    const std::string_view role = core::role_name(message.role);
    const PartKinds carried = kinds_of(carriage, message.role);
    for (const auto& part : message.content) {
      // Blank texts are passed over before the mask is tested, so they are accepted even in a role
      // that carries nothing.
      if (is_blank_text(part)) continue;
      // Only an assistant message gets this exemption; reasoning under another role still needs
      // its bit in the mask.
      const bool reasoning_back =
          message.role == Role::Assistant && std::holds_alternative<ContentPart::Reasoning>(part.value);
      if (!(carried & bit_of(part)) && !reasoning_back)
        refuse(options, i,
               std::string(service) + " cannot send a `" + std::string(core::content_part_tag(part)) + "` part in " +
                   (message.role == Role::Assistant ? "an `" : "a `") + std::string(role) + "` message; " +
                   what_to_write(message.role, part));
      // This is reached only by parts that passed the mask, so it narrows kToolResult further: the
      // kind is allowed, but the single result must also satisfy the service's predicate.
      if (message.role == Role::Assistant && carriage.own_tool_result)
        if (const auto* result = std::get_if<ContentPart::ToolResult>(&part.value);
            result && !carriage.own_tool_result(*result))
          refuse(options, i,
                 std::string(service) + " takes back in an `assistant` message only the results of tools it ran "
                                        "itself; " +
                     what_to_write(Role::User, part));
    }
  }
}

// For the roles system, user, system with 1 instruction message, the first is skipped because no
// conversation has begun, and the last yields one warning, for "prompt[1]".
std::vector<core::Warning> moved_system_warnings(const core::CallOptions& options, std::string_view service) {
  std::vector<core::Warning> warnings;
  bool conversation = false;  // a message other than a system message came
  for (std::size_t i = 0; i < options.prompt.size(); ++i) {
    const auto& message = options.prompt[i];
    if (message.role != Role::System) {
      conversation = true;
    } else if (conversation && !is_blank_message(message)) {
      warnings.push_back(core::Warning::Compatibility{
          message_place(options, i),
          std::string(service) + " takes system instructions only ahead of the conversation; this `system` message "
                                 "follows other messages and was sent with them, at the start"});
    }
  }
  return warnings;
}

}  // namespace drelvo::providers::common
