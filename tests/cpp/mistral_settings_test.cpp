/*
 * Checks the default base URLs of the Mistral and Cohere settings and how a trailing slash is
 * treated when a caller sets another one.
 */
#include "providers/mistral/settings.hpp"

#include <gtest/gtest.h>

#include "providers/cohere/settings.hpp"

using namespace drelvo::providers;

TEST(MistralCohereSettings, DefaultsAndBaseUrls) {
  const auto m = mistral::mistral_settings_new("k");
  EXPECT_EQ(m.base_url, "https://api.mistral.ai/v1");
  // One slash is removed, not the whole run: v1// becomes v1/.
  EXPECT_EQ(mistral::mistral_settings_with_base_url(m, "https://m/v1//").base_url, "https://m/v1/");

  const auto c = cohere::cohere_settings_new("k");
  EXPECT_EQ(c.base_url, "https://api.cohere.com/v2");
  EXPECT_EQ(cohere::cohere_model_new(cohere::cohere_settings_with_base_url(c, "http://c/v2/"), "command").base_url,
            "http://c/v2");
}
