// Turns one language-model call into the JSON body of an OpenAI Chat
// Completions request: the messages, the settings each service and model
// takes, the options passed through from "openai" (or "groq") provider
// options, and warnings for what had to be left out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/call_options.hpp"
#include "core/model/warning.hpp"
#include "providers/openai/capabilities.hpp"
#include "providers/openai/provider_profile.hpp"

namespace drelvo::providers::openai {

// The one service whose requests differ from the rest of the dialect.
inline constexpr std::string_view kGroq = "groq";
// Refuses "reasoning_content" in a request; prior reasoning goes back in the
// assistant's content.
inline constexpr std::string_view kCerebras = "cerebras";

// Whether the provider is OpenAI's own service, direct or on Azure: its
// request has neither "top_k" nor an assistant's "reasoning_content", which
// compatible services take.
bool is_openai_service(std::string_view provider_id);

struct OpenAIChatRequest {
  core::Json body;
  std::vector<core::Warning> warnings;
};

// Throws the CoreError of the message conversion; nothing else fails.
OpenAIChatRequest build_openai_chat_request(std::string_view model_id, const core::CallOptions& options, bool stream,
                                            std::string_view provider_id, const ProviderProfile& profile);
// The same with `body_overrides` merged last in place of the call's own
// (a provider's overrides combined with the call's), so that the call's
// options need not be copied.
OpenAIChatRequest build_openai_chat_request(std::string_view model_id, const core::CallOptions& options, bool stream,
                                            std::string_view provider_id, const ProviderProfile& profile,
                                            const std::optional<core::Json>& body_overrides);
// The same with the model's capabilities, as a model holds them.
OpenAIChatRequest build_openai_chat_request(std::string_view model_id, const OpenAIModelCapabilities& caps,
                                            const core::CallOptions& options, bool stream,
                                            std::string_view provider_id, const ProviderProfile& profile,
                                            const std::optional<core::Json>& body_overrides);

struct OpenAIChatText {
  std::string text;
  std::vector<core::Warning> warnings;
};

// The body of a blocking request that is plain (text messages only, no
// tools, response format, body overrides or "openai"/"groq" provider
// options) written straight to text, byte for byte as the builder above
// writes it; nothing for any other request.
std::optional<OpenAIChatText> write_plain_openai_chat_request(std::string_view model_id,
                                                              const OpenAIModelCapabilities& caps,
                                                              const core::CallOptions& options,
                                                              std::string_view provider_id,
                                                              const ProviderProfile& profile,
                                                              const std::optional<core::Json>& body_overrides);

// A copy of the option `key` under "groq" (for the groq service only) or
// "openai" in the call's provider options.
std::optional<core::Json> openai_provider_option(const std::optional<core::StringMap<core::Json>>& provider_options,
                                                 std::string_view provider_id, std::string_view key);

// The "tools" list and "tool_choice" for function tools; both absent for none.
std::pair<std::optional<core::Json>, std::optional<core::Json>> prepare_openai_tools(
    std::span<const core::FunctionTool> tools, const core::ToolChoice& choice);
core::Json openai_function_tool_definition(const core::FunctionTool& tool);

// The "messages" array. Throws CoreError (invalid argument) for a media part
// the service cannot take. The model id shapes only the prior reasoning sent
// to Cerebras.
std::vector<core::Json> convert_openai_messages(std::span<const core::LanguageModelPromptMessage> prompt,
                                                SystemMessageMode mode, std::string_view provider_id,
                                                std::string_view model_id = {});

// The parts of a message that may enter its "content".
std::vector<const core::ContentPart*> collect_openai_sendable_parts(const core::LanguageModelPromptMessage& message);

// One entry of a content array (null for a part that gives none); `index`
// counts the sendable parts of the message.
core::Json convert_openai_content_part(const core::ContentPart& part, std::size_t index);

// The "openai"."promptCacheBreakpoint" of a part's provider options.
std::optional<core::Json> openai_cache_breakpoint(const std::optional<core::Json>& provider_options);

std::optional<core::Json> openai_tool_call_json(const core::ContentPart& part);
std::optional<core::Json> openai_tool_result_message(const core::ContentPart& part);

}  // namespace drelvo::providers::openai
