/*
 * Checks how the JSON text of image and video call options becomes typed options, and what a
 * failed reading says. Good documents go straight to the two parse functions and their fields are
 * compared; bad ones go through read_failure, whose text is compared whole, line and column
 * included. Both option types accept a record as an object or as an array read by position, and a
 * variant as an object with its name as the one key.
 */
#include "core/media/image_video_options.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_failure.hpp"

using namespace drelvo::core;

namespace {
// The fixed opening is 29 bytes long, so members begins at column 30 and the columns in the tables
// below count from there. Changing the opening shifts them all: "size":"1024x1024" is 18 bytes
// long and so ends at column 47, where its error stands.
std::string image_failure(const std::string& members) {
  return read_failure(parse_image_call_options, R"({"n":1,"provider_options":{},)" + members + "}");
}
std::string video_failure(const std::string& members) {
  return read_failure(parse_video_call_options, R"({"n":1,"provider_options":{},)" + members + "}");
}
}  // namespace

TEST(ImageVideoOptions, CountAndProviderOptionsDefaultWhenAbsentOrNull) {
  // An explicit null counts as absent for these two members, so all three texts give n = 1 and no
  // provider options.
  for (const char* text : {"{}", R"({"prompt":"a cat"})", R"({"n":null,"provider_options":null})"}) {
    const auto image = parse_image_call_options(text);
    EXPECT_EQ(image.n, 1u) << text;
    EXPECT_TRUE(image.provider_options.empty()) << text;
    const auto video = parse_video_call_options(text);
    EXPECT_EQ(video.n, 1u) << text;
    EXPECT_TRUE(video.provider_options.empty()) << text;
  }
  const auto given = parse_image_call_options(R"({"n":3,"provider_options":{"openai":{"quality":"hd"}}})");
  EXPECT_EQ(given.n, 3u);
  EXPECT_EQ(given.provider_options.size(), 1u);
}

TEST(ImageVideoOptions, ImageOptions) {
  const auto bare = parse_image_call_options(R"({"n":2,"provider_options":{}})");
  EXPECT_EQ(bare.n, 2u);
  EXPECT_TRUE(bare.provider_options.empty());
  // Members without a default stay empty instead of becoming zero, so an absent seed can be told
  // from a seed of 0.
  EXPECT_FALSE(bare.prompt || bare.size || bare.aspect_ratio || bare.seed || bare.files || bare.mask || bare.headers);

  const auto o = parse_image_call_options(
      R"({"prompt":"cat","n":1,"size":{"width":1024,"height":768},"aspect_ratio":[16,9],"seed":18446744073709551615,)"
      R"("files":[{"File":{"media_type":"image/png","data":{"Base64":"not base64"}}},{"File":["image/jpeg",{"Binary":[0,255]}]},)"
      R"({"Url":{"url":"https://x/y.png","media_type":"image/png"}}],"mask":{"Url":["https://x/m.png"]},)"
      R"("provider_options":{"openai":{"quality":"hd"}},"headers":{"a":"b"}})");
  EXPECT_EQ(display_size(*o.size), "1024x768");
  EXPECT_EQ(display_aspect_ratio(*o.aspect_ratio), "16:9");
  // The seed is 2^64 - 1, the top of the range; a detour through a double would round it.
  EXPECT_EQ(o.seed, UINT64_MAX);
  ASSERT_EQ(o.files->size(), 3u);
  const auto& first = std::get<InlineFile>((*o.files)[0].value);
  EXPECT_EQ(first.media_type, "image/png");
  // The text is kept as it came: reading does not decode it, so text that is not Base64 is
  // accepted.
  EXPECT_EQ(std::get<FileData::Base64>(first.data.value).text, "not base64");
  // This file is written as an array, media type first and data second; 0 and 255 are the two ends
  // of a byte's range.
  EXPECT_EQ(std::get<FileData::Binary>(std::get<InlineFile>((*o.files)[1].value).data.value).bytes,
            (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(std::get<ImageFile::Url>((*o.files)[2].value).url, "https://x/y.png");
  // ImageFile::Url has one positional element, so this array is complete. The media_type beside
  // the url in the third file is an extra member, which is passed over.
  EXPECT_EQ(std::get<ImageFile::Url>(o.mask->value).url, "https://x/m.png");
  EXPECT_EQ(display_size(Size{0, 0}), "0x0");
  // The ratio is shown as given, not reduced to 7:3.
  EXPECT_EQ(display_aspect_ratio(AspectRatio{21, 9}), "21:9");
}

TEST(ImageVideoOptions, VideoOptions) {
  const auto o = parse_video_call_options(
      R"({"n":1,"resolution":[1280,720],"duration":8,"fps":24,"image":{"Url":{"url":"u"}},)"
      R"("frame_images":[{"image":{"Url":{"url":"a"}},"frame_type":"LastFrame"},)"
      R"({"image":{"Url":{"url":"b","media_type":"image/png"}},"frame_type":{"LastFrame":null}}],)"
      R"("input_references":[],"generate_audio":true,"provider_options":{}})");
  EXPECT_EQ(o.resolution, (Size{1280, 720}));
  EXPECT_EQ(o.duration, 8u);
  EXPECT_EQ(o.fps, 24u);
  EXPECT_FALSE(std::get<VideoFile::Url>(o.image->value).media_type);
  ASSERT_EQ(o.frame_images->size(), 2u);
  EXPECT_EQ((*o.frame_images)[0].frame_type, VideoFrameType::LastFrame);
  // A variant without data may be a bare string or an object holding null; both spellings give
  // LastFrame.
  EXPECT_EQ((*o.frame_images)[1].frame_type, VideoFrameType::LastFrame);
  EXPECT_EQ(std::get<VideoFile::Url>((*o.frame_images)[1].image.value).media_type, "image/png");
  EXPECT_EQ(o.generate_audio, true);
}

TEST(ImageVideoOptions, ReadingErrors) {
  EXPECT_EQ(read_failure(parse_image_call_options, R"({"n":2.5,"provider_options":{}})"),
            "invalid type: floating point `2.5`, expected u32 at line 1 column 8");
  // An array may not stop early: this one supplies 2 of the 10 elements, and the error stands at
  // its closing bracket.
  EXPECT_EQ(read_failure(parse_image_call_options, R"([null,1])"),
            "invalid length 2, expected struct ImageCallOptions with 10 elements at line 1 column 8");
  // Fourteen elements fill the record; the fifteenth, the 1 at column 67, is refused.
  EXPECT_EQ(read_failure(parse_video_call_options, "[null,1,null,null,null,null,null,null,null,null,null,{},null,null,1]"),
            "trailing characters at line 1 column 67");
  EXPECT_EQ(read_failure(parse_video_call_options, R"({"n":1,"provider_options":{},"timeout":{"total_ms":-1}})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 53");

  struct Case {
    const char* members;
    const char* error;
  } image_cases[] = {
      {R"("size":"1024x1024")", "invalid type: string \"1024x1024\", expected struct Size at line 1 column 47"},
      {R"("size":[1024])", "invalid length 1, expected struct Size with 2 elements at line 1 column 42"},
      {R"("mask":"File")", "invalid type: unit variant, expected struct variant at line 1 column 42"},
      {R"("mask":{"file":{}})", "unknown variant `file`, expected `File` or `Url` at line 1 column 43"},
      {R"("mask":{"File":{"media_type":"a","data":{"Base64":"x","Binary":[]}}})",
       "expected value at line 1 column 82"},
      {R"("mask":{"File":{"media_type":"a","data":{"binary":[]}}})",
       "unknown variant `binary`, expected `Base64` or `Binary` at line 1 column 78"},
      {R"("mask":{"File":{"media_type":"a","data":{"Binary":[256]}}})",
       "invalid value: integer `256`, expected u8 at line 1 column 83"},
      {R"("mask":{"File":{"media_type":"a"}})", "missing field `data` at line 1 column 62"},
      {R"("mask":{"Url":{"url":"u"},"File":{}})", "expected value at line 1 column 54"},
      {R"("mask":{"Url":[]})", "invalid length 0, expected struct variant ImageFile::Url with 1 element at line 1 column 45"},
      {R"("files":[{"File":[]}])",
       "invalid length 0, expected struct variant ImageFile::File with 2 elements at line 1 column 48"},
  };
  // A variant object must hold exactly one key: with both "Base64" and "Binary" the error stands
  // at column 82, the end of the first value. A missing member is reported at the closing brace of
  // its own object, column 62 for data.
  for (const auto& c : image_cases) EXPECT_EQ(image_failure(c.members), c.error) << c.members;

  Case video_cases[] = {
      {R"("frame_images":[{"image":{"Url":{"url":"a"}}}])", "missing field `frame_type` at line 1 column 74"},
      {R"("frame_images":[{"image":{"Url":["a",null]},"frame_type":"last"}])",
       "unknown variant `last`, expected `FirstFrame` or `LastFrame` at line 1 column 92"},
      {R"("image":{"Url":["a"]})", "invalid length 1, expected struct variant VideoFile::Url with 2 elements at line 1 column 49"},
  };
  // VideoFile::Url takes two positional elements, so ["a"] is too short here, though one element
  // is enough for ImageFile::Url.
  for (const auto& c : video_cases) EXPECT_EQ(video_failure(c.members), c.error) << c.members;
}
