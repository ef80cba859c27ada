// The OpenAI transcription model. Whole files go up as one multipart POST
// to "/audio/transcriptions"; live sessions run over the realtime websocket.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/media/media_models.hpp"
#include "providers/openai/config.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::openai {

class OpenAITranscriptionModel final : public core::TranscriptionModelV4 {
 public:
  explicit OpenAITranscriptionModel(OpenAIModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return settings_.config.provider; }
  std::string_view model_id() const override { return settings_.model_id; }
  boost::asio::awaitable<core::TranscriptionResult> do_generate(
      const core::TranscriptionCallOptions& options) const override;
  boost::asio::awaitable<core::TranscriptionStreamResult> do_stream(
      core::TranscriptionStreamRequest request) const override;

  const OpenAIModelSettings& settings() const { return settings_; }

 private:
  OpenAIModelSettings settings_;
};

// The settings of the provider options' "openai" entry; values of another
// type are left out.
struct OpenAITranscriptionOptions {
  std::optional<std::vector<std::string>> include;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<double> temperature;
  std::optional<std::vector<std::string>> timestamp_granularities;
};

OpenAITranscriptionOptions read_openai_transcription_options(
    const std::optional<core::StringMap<core::Json>>& provider_options);

// The multipart body and its content type. Throws CoreError: Unsupported
// for a realtime-only model, InvalidArgument for audio that is not base64
// or a media type that cannot go into a part header.
std::pair<std::string, std::string> openai_transcription_form(std::string_view model_id,
                                                              const core::TranscriptionCallOptions& options);

// The result of an answer body; throws the JSON reader's CoreError.
core::TranscriptionResult openai_transcription_result(std::string_view body);

// The two-letter code of a language name as the service writes it
// ("english"), or nothing.
std::optional<std::string_view> language_code_of(std::string_view name);

}  // namespace drelvo::providers::openai
