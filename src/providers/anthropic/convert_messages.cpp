/*
 * Turns a prompt into system blocks and role turns. A first pass over the whole prompt collects
 * tool-call ids, so that the second can convert a tool result knowing how its call was marked. The
 * second pass gathers converted blocks in a pending group and writes them out as one turn when the
 * role changes, before a system message it keeps, and at the end. One cache-control validator
 * serves the whole second pass, so breakpoints are counted across system and conversation content
 * together.
 */
#include "providers/anthropic/convert_messages.hpp"

#include <nlohmann/json.hpp>
#include <variant>

#include "core/text/unicode_space.hpp"
#include "providers/anthropic/block_utils.hpp"
#include "providers/common/prompt_parts.hpp"

namespace drelvo::providers::anthropic {

using core::ContentPart;
using core::Json;
using core::Role;

namespace {

constexpr std::string_view kMidConversationSystemBeta = "mid-conversation-system-2026-04-07";

// Looks for {"anthropic": {"type": "mcp-tool-use"}} in the call's own options; any other shape
// counts as unmarked rather than as an error.
bool marked_mcp_tool_use(const ContentPart::ToolCall& call) {
  const auto& options = call.provider_options;
  if (!options || !options->is_object()) return false;
  const auto anthropic = options->find("anthropic");
  if (anthropic == options->end() || !anthropic->is_object()) return false;
  const auto type = anthropic->find("type");
  return type != anthropic->end() && *type == "mcp-tool-use";
}

std::vector<Json> system_blocks(const core::LanguageModelPromptMessage& message, CacheControlValidator& validator) {
  std::vector<Json> blocks;
  for (std::size_t i = 0; i < message.content.size(); ++i) {
    const auto* text = std::get_if<ContentPart::Text>(&message.content[i].value);
    if (!text) continue;
    std::optional<Json> cache = validator.validate(text->provider_options, "system message part", true);
    // The message's own options are a fallback for the last part only, asked when that part
    // yielded no cache control itself.
    if (!cache && i + 1 == message.content.size())
      cache = validator.validate(message.provider_options, "system message", true);
    blocks.push_back(with_cache_control(Json{{"type", "text"}, {"text", text->text}}, cache));
  }
  return blocks;
}

// Trailing white space makes the service refuse a final assistant turn.
void trim_final_assistant_text(std::vector<Json>& messages) {
  if (messages.empty()) return;
  Json& last = messages.back();
  if (last["role"] != "assistant") return;
  Json& content = last["content"];
  if (!content.is_array() || content.empty()) return;
  Json& block = content.back();
  if (!block.is_object() || json_member_or_null(block, "type") != "text") return;
  Json& text = block["text"];
  if (!text.is_string()) return;
  // The trimmed text is copied into a new string before the assignment, since the view may point
  // into the very string being replaced.
  text = std::string(core::trim_unicode_whitespace(text.get_ref<const std::string&>()));
}

}  // namespace

ToolCallHistory scan_tool_call_history(std::span<const core::LanguageModelPromptMessage> prompt,
                                       const ProviderToolNames& names) {
  ToolCallHistory history;
  // Held as a pointer, so the caller's names must outlive the returned history.
  history.names = &names;
  for (const auto& message : prompt) {
    if (message.role != Role::Assistant) continue;
    for (const ContentPart& part : message.content) {
      if (const auto* call = std::get_if<ContentPart::ToolCall>(&part.value)) {
        if (marked_mcp_tool_use(*call)) history.mcp_tool_use_ids.insert(call->tool_call_id);
      } else if (const auto* result = std::get_if<ContentPart::ToolResult>(&part.value)) {
        history.provider_executed_ids.insert(result->tool_call_id);
      }
    }
  }
  return history;
}

// Writes the gathered blocks as one turn, or nothing when no block was gathered. The role and the
// list are reset either way, so a second call in a row adds nothing.
void flush_anthropic_message_group(std::vector<Json>& messages, PendingRole& pending_role,
                                   std::vector<Json>& pending_content) {
  if (pending_role != PendingRole::None && !pending_content.empty()) {
    Json content = Json::array();
    for (Json& block : pending_content) content.push_back(std::move(block));
    messages.push_back(Json{{"role", pending_role == PendingRole::User ? "user" : "assistant"}, {"content", std::move(content)}});
  }
  pending_role = PendingRole::None;
  pending_content.clear();
}

// Tool messages count as user turns, so user, assistant, tool, tool, user comes out as three
// turns: the two tool messages and the last user message share one.
AnthropicMessagesConversion build_anthropic_messages(std::span<const core::LanguageModelPromptMessage> prompt,
                                                     bool thinking_enabled, const ProviderToolNames& names) {
  AnthropicMessagesConversion out;
  const ToolCallHistory history = scan_tool_call_history(prompt, names);
  CacheControlValidator validator;
  PendingRole pending_role = PendingRole::None;
  std::vector<Json> pending;
  std::vector<Json> system;
  bool seen_non_system = false;

  for (const auto& message : prompt) {
    if (message.role == Role::System) {
      // A blank one in the conversation would be a turn of empty blocks, which the service refuses.
      if (seen_non_system && common::is_blank_message(message)) continue;
      flush_anthropic_message_group(out.messages, pending_role, pending);
      std::vector<Json> blocks = system_blocks(message, validator);
      // System messages before the first user, assistant or tool message go to the top-level list.
      // Later ones stay in place as turns of their own, and only these ask for the beta.
      if (!seen_non_system) {
        for (Json& b : blocks) system.push_back(std::move(b));
      } else {
        Json content = Json::array();
        for (Json& b : blocks) content.push_back(std::move(b));
        out.messages.push_back(Json{{"role", "system"}, {"content", std::move(content)}});
        out.betas.emplace(kMidConversationSystemBeta);
      }
      continue;
    }
    const bool assistant = message.role == Role::Assistant;
    const PendingRole role = assistant ? PendingRole::Assistant : PendingRole::User;
    // Neighbouring messages of one role are not flushed apart. After this line the pending list
    // holds blocks of the current role only.
    if (pending_role != role) flush_anthropic_message_group(out.messages, pending_role, pending);
    std::string_view part_context = "user message part";
    std::string_view message_context = "user message";
    if (message.role == Role::Tool) {
      part_context = "tool result part";
      message_context = "tool result message";
    } else if (assistant) {
      part_context = "assistant message part";
      message_context = "assistant message";
    }
    for (std::size_t i = 0; i < message.content.size(); ++i) {
      const ContentPart& part = message.content[i];
      const bool last = i + 1 == message.content.size();
      std::optional<Json> block;
      // Only a tool result inside an assistant message was run by the service; one in a tool
      // message takes the general path below.
      const auto* result = assistant ? std::get_if<ContentPart::ToolResult>(&part.value) : nullptr;
      if (result) {
        block = convert_provider_executed_tool_result(*result, names, history.mcp_tool_use_ids, out.warnings, validator,
                                                      last, message.provider_options);
      } else {
        const PartConversion ctx{thinking_enabled,   out.betas,      out.warnings,    validator,
                                 last,               message.provider_options, part_context, message_context,
                                 assistant ? &history : nullptr};
        block = convert_anthropic_content_part(part, ctx);
      }
      if (block) pending.push_back(std::move(*block));
    }
    pending_role = role;
    seen_non_system = true;
  }
  flush_anthropic_message_group(out.messages, pending_role, pending);
  // Must follow the last flush, since it looks at the last block of the last turn.
  trim_final_assistant_text(out.messages);
  for (auto& w : validator.warnings()) out.warnings.push_back(std::move(w));
  // Left unset when there are no blocks, so the request gets no "system" member.
  if (!system.empty()) out.system = std::move(system);
  return out;
}

}  // namespace drelvo::providers::anthropic
