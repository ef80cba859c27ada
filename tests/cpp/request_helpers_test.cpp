#include "providers/common/request_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/model/core_error.hpp"

using namespace drelvo;
namespace common = drelvo::providers::common;

TEST(RequestHelpers, SmallRules) {
  EXPECT_EQ(common::strip_trailing_slash("https://a/v1/"), "https://a/v1");
  EXPECT_EQ(common::strip_trailing_slash("https://a//"), "https://a/");
  EXPECT_EQ(common::strip_trailing_slash(""), "");
  EXPECT_EQ(common::strip_audio_prefix("audio/mpeg"), "mpeg");
  EXPECT_EQ(common::strip_audio_prefix("audio/"), "");
  EXPECT_EQ(common::strip_audio_prefix("Audio/wav"), "Audio/wav");
  EXPECT_EQ(common::strip_audio_prefix("video/mp4"), "video/mp4");

  core::StringMap<std::string> headers{{"user-agent", "x"}};
  common::insert_user_agent(headers, "azure");
  EXPECT_EQ(*headers.find("user-agent"), "x");
  EXPECT_EQ(*headers.find("User-Agent"), "tarven/azure/0.3.0");
}

TEST(RequestHelpers, ApiKeys) {
  setenv("DRELVO_TEST_KEY", "", 1);
  EXPECT_EQ(common::load_api_key(std::string("explicit"), "DRELVO_TEST_KEY", "Test"), "explicit");
  EXPECT_EQ(common::load_api_key(std::string(""), "DRELVO_TEST_KEY", "Test"), "");
  unsetenv("DRELVO_TEST_KEY");
  try {
    common::load_api_key(std::nullopt, "DRELVO_TEST_KEY", "Test");
    ADD_FAILURE();
  } catch (const core::CoreError& e) {
    EXPECT_EQ(e.text(),
              "No API key found for Test. Please provide it via the `api_key` parameter or set the `DRELVO_TEST_KEY` "
              "environment variable.");
  }
}
