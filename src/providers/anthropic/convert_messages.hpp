// The conversation content of a Messages request: the "system" blocks and
// the "messages" list made from a prompt, each content part converted to its
// block, prompt-cache breakpoints checked against the service's limit, and
// the results of tools the service ran sent back inside assistant turns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/content_part.hpp"
#include "core/model/prompt.hpp"
#include "core/model/warning.hpp"
#include "providers/anthropic/provider_tools.hpp"

namespace drelvo::providers::anthropic {

inline constexpr std::uint32_t kMaxCacheBreakpoints = 4;

// The "anthropic"."cacheControl" (else "cache_control") of provider options,
// copied whatever it holds, null included.
std::optional<core::Json> anthropic_cache_control_option(const std::optional<core::Json>& provider_options);

// Judges every cache-control request of one prompt, in prompt order: the
// first four in cacheable places win, the rest become warnings.
class CacheControlValidator {
 public:
  std::optional<core::Json> validate(const std::optional<core::Json>& provider_options, std::string_view context,
                                     bool cacheable);
  std::uint32_t breakpoints() const { return breakpoints_; }
  std::vector<core::Warning>& warnings() { return warnings_; }

 private:
  std::uint32_t breakpoints_ = 0;
  std::vector<core::Warning> warnings_;
};

inline std::optional<core::Json> validate_cache_control(CacheControlValidator& validator,
                                                        const std::optional<core::Json>& provider_options,
                                                        std::string_view context, bool cacheable) {
  return validator.validate(provider_options, context, cacheable);
}

// The provider options a tool result's output carries: its "providerOptions"
// (null included), else those of the first item of a "content" output that
// has some.
std::optional<core::Json> tool_output_provider_options(const core::Json& output);

// What the assistant turns of a prompt tell about its tool calls, so that a
// call the service ran goes back as the block the service gave it.
struct ToolCallHistory {
  const ProviderToolNames* names = nullptr;
  std::unordered_set<std::string> mcp_tool_use_ids;        // marked "mcp-tool-use"
  std::unordered_set<std::string> provider_executed_ids;  // answered inside an assistant turn
};
ToolCallHistory scan_tool_call_history(std::span<const core::LanguageModelPromptMessage> prompt,
                                       const ProviderToolNames& names);

struct PartConversion {
  bool thinking_enabled = false;
  BetaSet& betas;
  std::vector<core::Warning>& warnings;
  CacheControlValidator& validator;
  bool is_last_part = false;
  const std::optional<core::Json>& message_provider_options;
  std::string_view part_context;
  std::string_view message_context;
  const ToolCallHistory* history = nullptr;  // set for assistant messages only
};

// The block of one part, or nothing when the part is dropped. Throws
// CoreError for media the service cannot take and file references without
// an Anthropic id.
std::optional<core::Json> convert_anthropic_content_part(const core::ContentPart& part, const PartConversion& ctx);

// The media type to send for inline file data, detected from the first
// bytes when the given one names no subtype. Throws CoreError (unsupported).
std::string resolve_file_media_type(std::string_view media_type, std::span<const std::uint8_t> data);

// The result block of a tool the service ran, from a tool result inside an
// assistant message, or nothing (with a warning) when its kind is unknown.
std::optional<core::Json> convert_provider_executed_tool_result(
    const core::ContentPart::ToolResult& part, const ProviderToolNames& names,
    const std::unordered_set<std::string>& mcp_tool_use_ids, std::vector<core::Warning>& warnings,
    CacheControlValidator& validator, bool is_last_part, const std::optional<core::Json>& message_provider_options);

// The content of those blocks, from the result values callers hold.
namespace history {
core::Json convert_web_search_result(const core::Json& result);
core::Json convert_web_fetch_result(const core::Json& result, bool is_error);
// The block type and content, or nothing for a type outside the table.
std::optional<std::pair<std::string, core::Json>> convert_code_execution_result(
    const core::Json& result, const std::optional<std::string>& result_type);
}  // namespace history

struct AnthropicMessagesConversion {
  std::vector<core::Json> messages;
  std::optional<std::vector<core::Json>> system;
  std::vector<core::Warning> warnings;
  BetaSet betas;
};

enum class PendingRole : std::uint8_t { None, User, Assistant };

// Throws the CoreError of the first part that cannot be converted.
AnthropicMessagesConversion build_anthropic_messages(std::span<const core::LanguageModelPromptMessage> prompt,
                                                     bool thinking_enabled, const ProviderToolNames& names);

void flush_anthropic_message_group(std::vector<core::Json>& messages, PendingRole& pending_role,
                                   std::vector<core::Json>& pending_content);

}  // namespace drelvo::providers::anthropic
