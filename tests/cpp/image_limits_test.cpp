/*
 * Pins how many images one OpenAI call may ask for: ten for the ids listed first, one for the
 * others.
 */
#include "providers/openai/image_limits.hpp"

#include <gtest/gtest.h>

using drelvo::providers::openai::openai_max_images_per_call;

TEST(OpenAIImageLimits, ImagesPerCall) {
  for (const char* id : {"dall-e-2", "gpt-image-1", "gpt-image-1.5", "gpt-image-1-mini", "chatgpt-image-latest",
                         "gpt-image-", "gpt-image-future"})
    EXPECT_EQ(openai_max_images_per_call(id), 10u) << id;
  // Case counts, and "gpt-image" lacks the dash that "gpt-image-" ends in.
  for (const char* id : {"dall-e-3", "gpt-image", "", "DALL-E-2", "chatgpt-image"})
    EXPECT_EQ(openai_max_images_per_call(id), 1u) << id;
}
