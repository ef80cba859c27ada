#include "core/media/audio_options.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "read_failure.hpp"

using namespace drelvo::core;

TEST(AudioOptions, Speech) {
  const auto o = parse_speech_call_options(R"({"text":"hi","speed":1,"voice":null,"language":"en"})");
  EXPECT_EQ(o.text, "hi");
  EXPECT_EQ(o.speed, 1.0);
  EXPECT_FALSE(o.voice);
  EXPECT_EQ(o.language, "en");
  EXPECT_EQ(read_failure(parse_speech_call_options, R"({"voice":"v"})"), "missing field `text` at line 1 column 13");
  EXPECT_EQ(read_failure(parse_speech_call_options, R"({"text":"hi","speed":"fast"})"),
            "invalid type: string \"fast\", expected f64 at line 1 column 27");
}

TEST(AudioOptions, InputAudioFormat) {
  EXPECT_EQ(read_document<InputAudioFormat>(R"({"format_type":"pcm16"})"), (InputAudioFormat{"pcm16", std::nullopt}));
  EXPECT_EQ(read_document<InputAudioFormat>(R"(["pcm16",24000])"), (InputAudioFormat{"pcm16", 24000}));
  EXPECT_EQ(read_failure(read_document<InputAudioFormat>, R"({"rate":16000})"),
            "missing field `format_type` at line 1 column 14");
  EXPECT_EQ(read_failure(read_document<InputAudioFormat>, R"(["pcm16"])"),
            "invalid length 1, expected struct InputAudioFormat with 2 elements at line 1 column 9");
}

TEST(AudioOptions, Transcription) {
  const auto o = parse_transcription_call_options(R"({"audio":{"Binary":[1,2]},"media_type":"audio/mp3"})");
  EXPECT_EQ(std::get<FileData::Binary>(o.audio.value).bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(o.media_type, "audio/mp3");
  EXPECT_EQ(read_failure(parse_transcription_call_options, R"({"audio":{"Base64":""}})"),
            "missing field `media_type` at line 1 column 23");
  EXPECT_EQ(read_failure(parse_transcription_call_options, R"({"audio":"Binary","media_type":"a"})"),
            "invalid type: unit variant, expected newtype variant at line 1 column 17");
}
