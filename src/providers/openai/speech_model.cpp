#include "providers/openai/speech_model.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string>

#include "core/common/base64.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/media_request.hpp"

namespace drelvo::providers::openai {

using core::Json;

namespace {

constexpr std::array<std::string_view, 6> kOutputFormats = {"mp3", "aac", "wav", "pcm", "opus", "flac"};

// The transport reads the body whole; a length the service announced that
// differs from what arrived still means audio that cannot be played.
void check_announced_length(const transport::HeaderMap& headers, std::size_t received) {
  const std::string_view* length = headers.find("content-length");
  // An encoded body's length is that of the encoded bytes.
  if (length == nullptr || headers.find("content-encoding") != nullptr) return;
  std::uint64_t announced = 0;
  const std::string_view text = *length;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), announced);
  if (ec == std::errc() && end == text.data() + text.size() && announced != received) {
    throw core::CoreError::invalid_response_data("speech audio of " + std::to_string(received) +
                                                 " bytes where the service announced " + std::string(text));
  }
}

}  // namespace

SpeechRequest openai_speech_request(std::string_view model_id, const core::SpeechCallOptions& options) {
  SpeechRequest request;
  Json& body = request.body;
  body = Json::object();
  body["model"] = model_id;
  body["input"] = options.text;
  body["voice"] = options.voice.value_or("alloy");
  const std::string format = options.output_format.value_or("mp3");
  if (std::find(kOutputFormats.begin(), kOutputFormats.end(), format) != kOutputFormats.end()) {
    body["response_format"] = format;
  } else {
    body["response_format"] = "mp3";
    request.warnings.push_back(core::Warning::Unsupported{
        "outputFormat", "Unsupported output format: " + format + ". Using mp3 instead."});
  }
  if (options.speed) body["speed"] = *options.speed;
  if (options.instructions) body["instructions"] = *options.instructions;
  if (options.language) {
    request.warnings.push_back(core::Warning::Unsupported{
        "language", "OpenAI speech models do not support language selection. Language parameter \"" +
                        *options.language + "\" was ignored."});
  }
  // Every setting the service takes has its own option; a streamed answer
  // ("stream_format") would not be audio bytes.
  common::warn_unread_options(options.provider_options, "openai", {}, request.warnings);
  return request;
}

boost::asio::awaitable<core::SpeechResult> OpenAISpeechModel::do_generate(const core::SpeechCallOptions& options) const {
  const auto& config = settings_.config;
  SpeechRequest request = openai_speech_request(settings_.model_id, options);
  core::HeaderList headers = common::media_header_list(openai_request_headers(config, options.headers));
  transport::RequestBody body = transport::JsonBody{request.body};
  auto response =
      co_await post_media_request(config, "/audio/speech", std::move(headers), std::move(body), options.cancel_signal,
                                options.timeout, common::MediaWork::Generation);
  check_announced_length(response.headers, response.body.size());
  core::SpeechResult result;
  // Base64 text: the JSON result then carries the audio as one string.
  result.audio = core::FileData::Base64{core::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(response.body.data()), response.body.size()))};
  result.warnings = std::move(request.warnings);
  result.request = core::SpeechResult::Request{std::move(request.body)};
  result.response.timestamp = common::rfc3339_now();
  result.response.model_id = settings_.model_id;
  result.response.headers = std::move(response.headers);
  co_return result;
}

}  // namespace drelvo::providers::openai
