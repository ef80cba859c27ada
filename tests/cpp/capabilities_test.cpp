#include "providers/openai/capabilities.hpp"

#include <gtest/gtest.h>

using namespace drelvo::providers::openai;

TEST(OpenAIModelCapabilities, ModelIdPatterns) {
  struct Row {
    std::vector<const char*> ids;
    bool reasoning, flex, priority, non_reasoning_params;
  } rows[] = {
      {{"o1", "o1-mini", "o1-pro", "o2", "o0"}, true, false, false, false},
      {{"o3", "o3-mini", "o3-pro", "o4-mini", "o10"}, true, true, true, false},
      {{"o", "oss", "omni", "O3"}, false, false, false, false},
      {{"gpt-4", "gpt-4o", "gpt-4.1-nano", "gpt-4-chat", "gpt-4o-search-preview"}, false, false, true, false},
      {{"gpt-3.5-turbo", "gpt-0", "gpt-", "gpt-x"}, false, false, false, false},
      {{"gpt-5", "gpt-05", "gpt-5-mini", "gpt-5-codex", "gpt-5-2025-08-07", "gpt-5-nan", "gpt-5-Chat"}, true, true, true, false},
      {{"gpt-5-nano", "gpt-5-nano-2025", "gpt-5nano"}, true, true, false, false},
      {{"gpt-5-chat", "gpt-5-chat-latest", "gpt-5chat", "gpt-5--chat", "gpt-5-chatgpt"},
       false, false, false, false},
      {{"gpt-5.0", "gpt-5.0-chat", "gpt-5.", "gpt-5.chat", "gpt-5.99999999999"}, true, true, true, false},
      {{"gpt-5.1", "gpt-5.2", "gpt-5.01", "gpt-5.1-chat-latest", "gpt-5.2-pro"}, true, true, true, true},
      {{"gpt-5.1-nano"}, true, true, false, true},
      {{"gpt-6", "gpt-6.0", "gpt-10", "gpt-40"}, true, true, true, true},
      {{"gpt-6-chat"}, false, false, false, true},
      {{"gpt-6-nano"}, true, true, false, true},
      {{"openai/gpt-5", "GPT-5", "claude-3", ""}, false, false, false, false},
      // Numbers beyond 32 bits are no numbers at all.
      {{"o99999999999", "gpt-99999999999"}, false, false, false, false},
  };
  for (const auto& row : rows) {
    for (const char* id : row.ids) {
      const auto caps = openai_model_capabilities(id);
      EXPECT_EQ(caps.is_reasoning_model, row.reasoning) << id;
      EXPECT_EQ(caps.supports_flex_processing, row.flex) << id;
      EXPECT_EQ(caps.supports_priority_processing, row.priority) << id;
      EXPECT_EQ(caps.supports_non_reasoning_parameters, row.non_reasoning_params) << id;
      EXPECT_EQ(caps.system_message_mode, row.reasoning ? SystemMessageMode::Developer : SystemMessageMode::System)
          << id;
    }
  }
}

TEST(OpenAIModelCapabilities, ModelsThatRefuseAReasoningEffort) {
  for (const char* id : {"gpt-4o-mini", "gpt-4o", "gpt-4.1", "gpt-4.1-nano", "gpt-3.5-turbo", "gpt-4o-search-preview",
                         "gpt-5-chat-latest", "gpt-5chat", "gpt-6-chat"})
    EXPECT_TRUE(openai_model_capabilities(id).refuses_reasoning_effort) << id;
  // Reasoning models, and every id of another naming: the service decides.
  for (const char* id : {"gpt-5", "gpt-5-mini", "gpt-5.1-chat-latest", "o3", "o1-mini", "gpt-oss-120b",
                         "openai/gpt-4o", "deepseek-reasoner", "GPT-4o", "gpt-x", ""})
    EXPECT_FALSE(openai_model_capabilities(id).refuses_reasoning_effort) << id;
}
