// The OpenAI transcription model. Whole files go up as one multipart POST
// to "/audio/transcriptions"; live sessions run over the realtime websocket.
#pragma once

#include <optional>
#include <string>
#include <utility>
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
// type are left out, with a warning.
struct OpenAITranscriptionOptions {
  std::optional<std::vector<std::string>> include;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<double> temperature;
  std::optional<std::vector<std::string>> timestamp_granularities;
  std::optional<std::string> response_format;
  // The form fields of "chunkingStrategy": ("chunking_strategy", "auto"), or
  // one ("chunking_strategy[{key}]", value) per member of an object.
  std::vector<std::pair<std::string, std::string>> chunking_strategy;
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::vector<std::string>> known_speaker_names;
  std::optional<std::vector<std::string>> known_speaker_references;
  std::vector<core::Warning> warnings;
};

OpenAITranscriptionOptions read_openai_transcription_options(
    const std::optional<core::StringMap<core::Json>>& provider_options);

// The answer format a model is asked for when the call names none: from a
// table keyed by model id ("verbose_json" for the Whisper models, the only
// ones that take it; "json" for the others and for ids it does not know).
std::string_view default_transcription_format(std::string_view model_id);

struct OpenAITranscriptionRequest {
  std::string body;
  std::string content_type;
  std::string response_format;  // how the answer is to be read
  std::vector<core::Warning> warnings;
};

// The multipart request of a call. Throws CoreError: Unsupported for a
// realtime-only model, InvalidArgument for audio that is not base64 or a
// media type that cannot go into a part header.
OpenAITranscriptionRequest openai_transcription_request(std::string_view model_id,
                                                        const core::TranscriptionCallOptions& options);

// The result of an answer body in `response_format`: a JSON answer is read
// as a transcription record (throwing the JSON reader's CoreError), the
// text formats ("text", "srt", "vtt") are the transcript themselves.
core::TranscriptionResult openai_transcription_result(std::string_view body,
                                                      std::string_view response_format = "json");

// The two-letter code of a language name as the service writes it
// ("english"), or nothing.
std::optional<std::string_view> language_code_of(std::string_view name);

}  // namespace drelvo::providers::openai
