// Turns one language-model call into the JSON body of an OpenAI Chat
// Completions request: the messages, the settings each service and model
// takes, the options passed through from "openai" (or "groq") provider
// options, and warnings for what had to be left out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/call_options.hpp"
#include "core/model/warning.hpp"
#include "providers/openai/capabilities.hpp"
#include "providers/openai/provider_profile.hpp"

namespace drelvo::core {
class JsonWriter;
class JsonValueWriter;
}  // namespace drelvo::core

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

// The body is written by one piece of code over the writer type: as a value
// (needed to merge body overrides, and kept by a stream's result) or
// straight to its compact text; the two are the same document byte for byte.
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

struct OpenAIChatRequestText {
  std::string text;
  std::vector<core::Warning> warnings;
};

// The body of a request without body overrides as compact JSON text, with no
// value built on the way: the text of the value above.
OpenAIChatRequestText write_openai_chat_request_text(std::string_view model_id, const OpenAIModelCapabilities& caps,
                                                     const core::CallOptions& options, bool stream,
                                                     std::string_view provider_id, const ProviderProfile& profile);

// The entries of the "messages" array, written into the open array of `w`
// (a `core::JsonWriter` or a `core::JsonValueWriter`). Throws CoreError
// (invalid argument) for a media part the service cannot take. The model id
// shapes only the prior reasoning sent to Cerebras.
template <class Writer>
void write_openai_messages(Writer& w, std::span<const core::LanguageModelPromptMessage> prompt, SystemMessageMode mode,
                           std::string_view provider_id, std::string_view model_id = {});
extern template void write_openai_messages(core::JsonWriter&, std::span<const core::LanguageModelPromptMessage>,
                                           SystemMessageMode, std::string_view, std::string_view);
extern template void write_openai_messages(core::JsonValueWriter&, std::span<const core::LanguageModelPromptMessage>,
                                           SystemMessageMode, std::string_view, std::string_view);

}  // namespace drelvo::providers::openai
