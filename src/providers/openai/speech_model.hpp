// The OpenAI speech model: text to audio through one JSON POST to
// "/audio/speech"; the answer's bytes are the audio.
#pragma once

#include "core/media/media_models.hpp"
#include "providers/openai/config.hpp"

namespace drelvo::providers::openai {

class OpenAISpeechModel final : public core::SpeechModelV4 {
 public:
  explicit OpenAISpeechModel(OpenAIModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return settings_.config.provider; }
  std::string_view model_id() const override { return settings_.model_id; }
  boost::asio::awaitable<core::SpeechResult> do_generate(const core::SpeechCallOptions& options) const override;

 private:
  OpenAIModelSettings settings_;
};

struct SpeechRequest {
  core::Json body;
  std::vector<core::Warning> warnings;
};

// The body and the warnings for settings the service does not take.
SpeechRequest openai_speech_request(std::string_view model_id, const core::SpeechCallOptions& options);

}  // namespace drelvo::providers::openai
