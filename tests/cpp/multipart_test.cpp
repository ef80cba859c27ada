#include "transport/multipart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/model/core_error.hpp"

using namespace drelvo;

TEST(Multipart, BodyLayout) {
  auto form = transport::multipart_form_new();
  const auto b = form.boundary;
  ASSERT_EQ(b.rfind("----formdata-drelvo-", 0), 0u);
  EXPECT_EQ(b.find_first_not_of("0123456789", 20), std::string::npos);
  transport::multipart_add_text(form, "model", "whisper-1");
  transport::multipart_add_text(form, "prompt", "a\r\nb");
  transport::multipart_add_file(form, "file", "audio.wav", "audio/wav", std::string("\x00\x01\x02", 3));
  auto [body, type] = transport::multipart_finish(std::move(form));
  EXPECT_EQ(type, "multipart/form-data; boundary=" + b);
  EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" + "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\na\r\nb\r\n" + "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                      "Content-Type: audio/wav\r\n\r\n" +
                      std::string("\x00\x01\x02", 3) + "\r\n--" + b + "--\r\n");
  auto empty = transport::multipart_form_new();
  auto eb = empty.boundary;
  EXPECT_EQ(transport::multipart_finish(std::move(empty)).first, "--" + eb + "--\r\n");
}

TEST(Multipart, BadNamesLeaveTheFormUnchanged) {
  struct Case {
    std::string name, filename, media_type, what;
  };
  const Case cases[] = {{"a\"b", "f", "t", "name"}, {"n", "f\n", "t", "filename"}, {"n", "f", std::string("t\0", 2), "media_type"}};
  for (const auto& c : cases) {
    auto form = transport::multipart_form_new();
    try {
      transport::multipart_add_file(form, c.name, c.filename, c.media_type, "x");
      ADD_FAILURE() << c.what;
    } catch (const core::CoreError& e) {
      EXPECT_EQ(e.display(), "invalid argument: invalid multipart " + c.what + ": must not contain '\"', CR, LF or NUL");
    }
    EXPECT_TRUE(form.body.empty());
  }
  auto form = transport::multipart_form_new();
  EXPECT_NO_THROW(transport::multipart_add_file(form, "", "", "", ""));
}

TEST(RequestHelpers, SmallRules) {
  EXPECT_EQ(transport::strip_trailing_slash("https://a/v1/"), "https://a/v1");
  EXPECT_EQ(transport::strip_trailing_slash("https://a//"), "https://a/");
  EXPECT_EQ(transport::strip_trailing_slash(""), "");
  EXPECT_EQ(transport::strip_audio_prefix("audio/mpeg"), "mpeg");
  EXPECT_EQ(transport::strip_audio_prefix("audio/"), "");
  EXPECT_EQ(transport::strip_audio_prefix("Audio/wav"), "Audio/wav");
  EXPECT_EQ(transport::strip_audio_prefix("video/mp4"), "video/mp4");

  core::StringMap<std::string> headers{{"user-agent", "x"}};
  transport::insert_user_agent(headers, "azure");
  EXPECT_EQ(*headers.find("user-agent"), "x");
  EXPECT_EQ(*headers.find("User-Agent"), "tarven/azure/0.3.0");
}

TEST(RequestHelpers, ApiKeys) {
  setenv("DRELVO_TEST_KEY", "", 1);
  EXPECT_EQ(transport::load_api_key(std::string("explicit"), "DRELVO_TEST_KEY", "Test"), "explicit");
  EXPECT_EQ(transport::load_api_key(std::string(""), "DRELVO_TEST_KEY", "Test"), "");
  unsetenv("DRELVO_TEST_KEY");
  try {
    transport::load_api_key(std::nullopt, "DRELVO_TEST_KEY", "Test");
    ADD_FAILURE();
  } catch (const core::CoreError& e) {
    EXPECT_EQ(e.text(),
              "No API key found for Test. Please provide it via the `api_key` parameter or set the `DRELVO_TEST_KEY` "
              "environment variable.");
  }
}
