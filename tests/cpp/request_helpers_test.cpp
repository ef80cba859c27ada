/*
 * Pins down how a provider request is shaped: trimming the base URL, naming an uploaded file from
 * its media type, setting the user agent and choosing the API key. The key test changes an
 * environment variable, which the whole process shares, and removes it before the case in which no
 * key can be found.
 */
#include "providers/common/request_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/model/core_error.hpp"

using namespace drelvo;
namespace common = drelvo::providers::common;

TEST(RequestHelpers, SmallRules) {
  EXPECT_EQ(common::strip_trailing_slash("https://a/v1/"), "https://a/v1");
  // One slash is taken off, not the whole run of them.
  EXPECT_EQ(common::strip_trailing_slash("https://a//"), "https://a/");
  EXPECT_EQ(common::strip_trailing_slash(""), "");
  // The services tell formats apart by the extension: the one they know,
  // whatever the media type's spelling or parameters.
  const std::pair<const char*, const char*> names[] = {
      {"audio/mpeg", "audio.mp3"},       {"audio/x-m4a", "audio.m4a"},   {"Audio/X-WAV", "audio.wav"},
      {"audio/webm;codecs=opus", "audio.webm"}, {" audio/ogg ; codecs=opus", "audio.ogg"},
      {"video/mp4", "audio.mp4"},        {"audio/flac", "audio.flac"},   {"audio/mpga", "audio.mpga"},
      {"audio/aiff", "audio.aiff"},      {"wav", "audio.wav"},           {"", "audio"},
      {"audio/", "audio"},
  };
  // The extension comes from the subtype once case, spaces and parameters are gone. With no
  // subtype the bare stem remains, without a trailing dot.
  for (const auto& [type, name] : names) EXPECT_EQ(common::upload_filename("audio", type), name) << type;
  EXPECT_EQ(common::upload_filename("image", "image/jpeg"), "image.jpg");
  EXPECT_EQ(common::media_type_essence(" Image/PNG; q=1"), "image/png");

  core::StringMap<std::string> headers{{"user-agent", "x"}};
  // Header names match in any case, so the agent replaces the "user-agent" entry instead of adding
  // a second one.
  common::insert_user_agent(headers, "azure");
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_EQ(*headers.find("User-Agent"), "tarven/azure/0.3.0");
}

TEST(RequestHelpers, ApiKeys) {
  setenv("DRELVO_TEST_KEY", "", 1);
  EXPECT_EQ(common::load_api_key(std::string("explicit"), "DRELVO_TEST_KEY", "Test"), "explicit");
  EXPECT_EQ(common::load_api_key(std::string(""), "DRELVO_TEST_KEY", "Test"), "");
  // With no argument and no variable, the call has to throw.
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
