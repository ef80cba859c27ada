// What the chat request builder needs to know about an OpenAI model, read
// from its id alone: there is no model table, the id is parsed by the two
// OpenAI naming patterns ("o3-mini", "gpt-5.1-nano").
#pragma once

#include <cstdint>
#include <string_view>

namespace drelvo::providers::openai {

// How system messages enter a chat request.
enum class SystemMessageMode : std::uint8_t { System, Developer, Remove };

struct OpenAIModelCapabilities {
  bool is_reasoning_model = false;
  bool supports_flex_processing = false;
  bool supports_priority_processing = false;
  // With reasoning effort "none" the model still takes temperature and top_p.
  bool supports_non_reasoning_parameters = false;
  // An OpenAI chat model that answers a "reasoning_effort" with an error
  // (gpt-4o, gpt-4.1, gpt-5-chat-latest). Ids of other services never are.
  bool refuses_reasoning_effort = false;
  SystemMessageMode system_message_mode = SystemMessageMode::System;

  bool operator==(const OpenAIModelCapabilities&) const = default;
};

OpenAIModelCapabilities openai_model_capabilities(std::string_view model_id);

}  // namespace drelvo::providers::openai
