/*
 * Reads session options from JSON text, given either as an object or as an array of exactly five
 * values, and checks the error text together with its position. A member that is absent and one
 * that is null both leave the field empty.
 */
#include "core/config/session_opts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_failure.hpp"

using namespace drelvo::core;

TEST(SessionOpts, ReadsMembers) {
  for (const char* text : {"{}", R"({"include_raw_chunks":null,"timeout":null,"input_audio_format":null})",
                           "[null,null,null,null,null]"}) {
    const auto o = parse_session_opts(text);
    EXPECT_FALSE(o.input_audio_format || o.provider_options || o.headers || o.include_raw_chunks || o.timeout) << text;
  }
  const auto o = parse_session_opts(
      R"({"input_audio_format":{"format_type":"pcm16","rate":24000},"provider_options":{"openai":{"vad":true}},)"
      R"("headers":{"x":"1"},"include_raw_chunks":false,"timeout":{"chunk_ms":500}})");
  EXPECT_EQ(o.input_audio_format, (InputAudioFormat{"pcm16", 24000}));
  EXPECT_EQ(o.provider_options->find("openai")->at("vad"), true);
  EXPECT_EQ(*o.headers->find("x"), "1");
  // Compared with false, not tested for truth: an empty optional differs from false, so this shows
  // the member was read.
  EXPECT_EQ(o.include_raw_chunks, false);
  EXPECT_EQ(o.timeout, (TimeoutConfiguration{std::nullopt, std::nullopt, 500}));
}

TEST(SessionOpts, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"input_audio_format":{"rate":1}})", "missing field `format_type` at line 1 column 32"},
      {R"({"timeout":{"total_ms":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {"[null,null,null,null]", "invalid length 4, expected struct SessionOpts with 5 elements at line 1 column 21"},
      {"[null,null,null,null,null,null]", "trailing characters at line 1 column 27"},
      {R"({"include_raw":true})",
       "unknown field `include_raw`, expected one of `input_audio_format`, `provider_options`, `headers`, "
       "`include_raw_chunks`, `timeout` at line 1 column 14"},
  };
  // Columns count from 1: in the total_ms case the -1 ends at column 25, and six elements fail at
  // column 27, where the sixth begins.
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_session_opts, c.text), c.error) << c.text;
}
