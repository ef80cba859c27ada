/*
 * Checks that sample completions and stream chunks serialize to exactly the text stored beside
 * them, so key order and spacing count too.
 */
#include "core/results/chat_completion.hpp"

#include <gtest/gtest.h>

#include "../tools/openai_samples.hpp"
#include "core/results/chat_completion_chunk.hpp"

using namespace drelvo::core;

TEST(ChatCompletion, Writing) {
  for (const auto& s : samples::completion_samples()) EXPECT_EQ(serialize_chat_completion(s.value), s.text);
}

TEST(ChatCompletionChunk, Writing) {
  for (const auto& s : samples::chunk_samples()) EXPECT_EQ(serialize_chat_completion_chunk(s.value), s.text);
}
