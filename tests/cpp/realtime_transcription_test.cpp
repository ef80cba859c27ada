#include "providers/openai/realtime_transcription.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"

using namespace drelvo;
using providers::openai::OpenAITranscriptionOptions;

namespace {

TEST(RealtimeTranscription, Url) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://api.openai.com/v1", "wss://api.openai.com/v1/realtime?intent=transcription"},
      {"http://127.0.0.1:8080/v1///", "ws://127.0.0.1:8080/v1/realtime?intent=transcription"},
      {"wss://proxy.example/v1", "wss://proxy.example/v1/realtime?intent=transcription"},
      {"HTTPS://upper.example", "HTTPS://upper.example/realtime?intent=transcription"},
      {"", "/realtime?intent=transcription"},
  };
  for (const auto& c : cases) EXPECT_EQ(providers::openai::realtime_transcription_url(c.base), c.url) << c.base;
}

TEST(RealtimeTranscription, SessionUpdate) {
  OpenAITranscriptionOptions none;
  EXPECT_EQ(providers::openai::realtime_session_update("gpt-realtime-whisper", "audio/pcm", std::nullopt, none),
            R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
            R"({"type":"audio/pcm"},"transcription":{"model":"gpt-realtime-whisper"},"turn_detection":null}}}})");

  // Options as the provider options give them: an "include" that is not an
  // array is left out, its non-string items are dropped, an empty one stays.
  struct Case {
    const char* provider_options;
    const char* transcription;
    const char* include;  // the tail of the session object
  };
  const Case cases[] = {
      {R"({"openai":{"language":"fr","include":["a",1]}})", R"({"model":"m","language":"fr"})", R"(,"include":["a"])"},
      {R"({"openai":{"include":"a"}})", R"({"model":"m"})", ""},
      {R"({"openai":{"include":[]}})", R"({"model":"m"})", R"(,"include":[])"},
      {R"({"openai":{"prompt":"p","keywords":["k"],"languages":["de","en"],"temperature":0.5}})",
       R"({"model":"m"})", ""},
  };
  for (const auto& c : cases) {
    auto value = core::parse_json_value(c.provider_options);
    core::StringMap<core::Json> map;
    for (auto& [k, v] : value.items()) map.insert_or_assign(k, v);
    const auto options = providers::openai::read_openai_transcription_options(map);
    EXPECT_EQ(providers::openai::realtime_session_update("m", "audio/pcm", 16000, options),
              std::string(R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
                          R"({"type":"audio/pcm","rate":16000},"transcription":)") +
                  c.transcription + R"(,"turn_detection":null}})" + c.include + "}}")
        << c.provider_options;
  }
}

}  // namespace
