#include "providers/google/video_model.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/model/core_error.hpp"
#include "core/model/timeout_configuration.hpp"
#include "core/text/utf8.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/media_exchange.hpp"
#include "providers/common/percent_encode.hpp"
#include "providers/common/text.hpp"
#include "providers/google/media_request.hpp"
#include "transport/cancellation.hpp"
#include "transport/deadline.hpp"

namespace drelvo::providers::google {

using core::Json;

namespace {

constexpr std::chrono::milliseconds kFirstPollDelay{100};
constexpr std::chrono::milliseconds kLongestPollDelay{5000};

const Json* string_at(const Json* object, std::string_view key) {
  const Json* value = object ? common::json_member(*object, key) : nullptr;
  return value && value->is_string() ? value : nullptr;
}

core::GeneratedVideo url_video(const Json& url) { return {core::GeneratedVideo::Url{url.get<std::string>(), "video/mp4"}}; }

std::optional<core::GeneratedVideo> inline_video(const Json* data, const Json* media_type) {
  if (!data) return std::nullopt;
  return core::GeneratedVideo{
      core::GeneratedVideo::Base64{data->get<std::string>(), media_type ? media_type->get<std::string>() : "video/mp4"}};
}

// A Vertex AI sample: "gcsUri" when the key is there (a non-string one is
// not replaced by "url"), else "url", else inline bytes.
std::optional<core::GeneratedVideo> vertex_sample(const Json& sample) {
  const Json* uri = common::json_member(sample, "gcsUri");
  if (!uri) uri = common::json_member(sample, "url");
  if (uri) return uri->is_string() ? std::optional(url_video(*uri)) : std::nullopt;
  return inline_video(string_at(&sample, "bytesBase64Encoded"), string_at(&sample, "mimeType"));
}

// A Gemini API sample: {"video": {"uri"}} or its inline "encodedVideo".
std::optional<core::GeneratedVideo> gemini_sample(const Json& sample) {
  const Json* video = common::json_member(sample, "video");
  if (const Json* uri = string_at(video, "uri")) return url_video(*uri);
  return inline_video(string_at(video, "encodedVideo"), string_at(video, "encoding"));
}

Json video_image(const core::VideoFile& image) {
  if (const auto* url = std::get_if<core::VideoFile::Url>(&image.value)) {
    return Json{{"gcsUri", url->url}, {"mimeType", url->media_type.value_or("image/png")}};
  }
  // The Gemini API takes an input image only inline.
  const auto& file = std::get<core::VideoFile::File>(image.value);
  return Json{{"bytesBase64Encoded", common::file_data_base64(file.data)}, {"mimeType", file.media_type}};
}

// The operation's own failure: it reached the caller in a successful poll
// answer, so it has no HTTP status; its status names it.
core::CoreError failed_operation(const Json& error, std::string_view body) {
  core::ApiCallError e;
  if (const Json* code = string_at(&error, "status")) e.provider_code = code->get<std::string>();
  const Json* message = string_at(&error, "message");
  e.message = message ? message->get<std::string>() : "Unknown error";
  e.response_body = core::utf8_lossy(body);
  return core::CoreError::api_call(std::move(e));
}

// Videos the safety filters held back, as the service reports them: in
// "generateVideoResponse" (Gemini API) or in the response itself (Vertex AI).
struct FilteredVideos {
  std::uint64_t count = 0;
  std::vector<std::string> reasons;
};

FilteredVideos filtered_videos(const Json& response) {
  FilteredVideos filtered;
  for (const Json* holder : {&response, common::json_member(response, "generateVideoResponse")}) {
    if (holder == nullptr) continue;
    if (auto count = common::non_negative_integer(common::json_member(*holder, "raiMediaFilteredCount"))) {
      filtered.count += *count;
    }
    if (const Json* reasons = common::json_member(*holder, "raiMediaFilteredReasons"); reasons && reasons->is_array()) {
      for (const auto& reason : *reasons) {
        if (reason.is_string()) filtered.reasons.push_back(reason.get<std::string>());
      }
    }
  }
  return filtered;
}

std::string describe(const FilteredVideos& filtered) {
  std::string text = std::to_string(filtered.count);
  text += filtered.count == 1 ? " video" : " videos";
  text += " blocked by the safety filters";
  for (std::size_t i = 0; i < filtered.reasons.size(); ++i) {
    text += i == 0 ? ": " : "; ";
    text += filtered.reasons[i];
  }
  return text;
}

// The call's total time limit over the start request, every pause and every
// poll; each request gets what is left of it.
class CallDeadline {
 public:
  explicit CallDeadline(const std::optional<core::TimeoutConfiguration>& timeout)
      : total_ms_(timeout ? timeout->total_ms : std::nullopt),
        deadline_(transport::deadline_after(transport::Clock::now(), total_ms_)) {}

  std::optional<std::chrono::milliseconds> remaining() const {
    if (!deadline_) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - transport::Clock::now());
    if (left.count() <= 0) throw expired();
    return left;
  }

  core::CoreError expired() const { return core::CoreError::timeout("total timeout after " + std::to_string(*total_ms_) + "ms"); }

  boost::asio::awaitable<transport::BufferedResponse> send(const common::Endpoint& endpoint,
                                                           transport::HttpRequestSpec request,
                                                           common::MediaWork work) const {
    std::optional<core::TimeoutConfiguration> limit;
    if (const auto left = remaining()) {
      limit.emplace();
      limit->total_ms = static_cast<std::uint64_t>(left->count());
    }
    try {
      co_return co_await transport::send_with_limits(std::move(limit), common::media_attempt_limit(work),
                                                     std::move(request), endpoint.retry, endpoint.error_paths);
    } catch (const core::CoreError& e) {
      if (e.kind() != core::CoreErrorKind::Timeout || !deadline_ || transport::Clock::now() < *deadline_) throw;
    }
    throw expired();
  }

  // The pause before the next poll, cut short by the deadline.
  boost::asio::awaitable<void> pause(std::chrono::milliseconds delay,
                                     const std::optional<core::CancelSignal>& cancel) const {
    const auto left = remaining();
    auto signal = cancel;
    if (left && *left <= delay) {
      co_await transport::sleep_or_cancel(*left, std::move(signal));
      throw expired();
    }
    co_await transport::sleep_or_cancel(delay, std::move(signal));
  }

 private:
  std::optional<std::uint64_t> total_ms_;
  std::optional<transport::Clock::time_point> deadline_;
};

class GoogleVideoModel final : public core::VideoModelV4 {
 public:
  GoogleVideoModel(common::Endpoint endpoint, std::string model_id)
      : endpoint_(std::move(endpoint)), model_id_(std::move(model_id)) {}

  std::string_view provider() const override { return "google"; }
  std::string_view model_id() const override { return model_id_; }
  std::optional<std::uint32_t> max_videos_per_call() const override { return 1; }

  boost::asio::awaitable<core::VideoResult> do_generate(const core::VideoCallOptions& options) const override {
    const CallDeadline deadline(options.timeout);
    const auto header_map = google_media_headers(endpoint_, options.headers);
    const core::HeaderList headers(header_map.begin(), header_map.end());
    auto start = common::media_json_request(google_method_url(endpoint_, "models/" + model_id_, "predictLongRunning"),
                                            headers, google_video_body(options), options.cancel_signal);
    // Awaited results and arguments stay named: g++ 12 may destroy temporaries
    // of a co_await expression twice.
    const auto start_answer = co_await deadline.send(endpoint_, std::move(start), common::MediaWork::Generation);
    const std::string path = google_video_operation_path(start_answer.body);

    for (std::size_t polls = 0;; ++polls) {
      co_await deadline.pause(google_video_poll_delay(polls), options.cancel_signal);
      transport::HttpRequestSpec poll;
      poll.method = transport::HttpMethod::Get;
      poll.url = endpoint_.base_url + "/" + path;
      poll.headers = headers;
      poll.cancel = options.cancel_signal;
      auto answer = co_await deadline.send(endpoint_, std::move(poll), common::MediaWork::Read);
      auto outcome = google_video_operation_outcome(answer.body);
      if (!outcome) continue;
      core::VideoResult result;
      result.videos = std::move(outcome->videos);
      result.warnings = google_video_warnings(options);
      for (auto& warning : outcome->warnings) result.warnings.push_back(std::move(warning));
      result.response = common::stamped_response(model_id_, std::move(answer.headers));
      co_return result;
    }
  }

 private:
  common::Endpoint endpoint_;
  std::string model_id_;
};

}  // namespace

Json google_video_body(const core::VideoCallOptions& options) {
  Json instance = Json::object();
  instance["prompt"] = options.prompt ? Json(*options.prompt) : Json(nullptr);
  if (options.image) instance["image"] = video_image(*options.image);
  Json parameters = Json::object();
  if (options.aspect_ratio) parameters["aspectRatio"] = core::display_aspect_ratio(*options.aspect_ratio);
  if (options.seed) parameters["seed"] = *options.seed;
  if (options.duration) parameters["durationSeconds"] = *options.duration;
  if (options.fps) parameters["fps"] = *options.fps;
  if (options.generate_audio) parameters["generateAudio"] = *options.generate_audio;
  Json body = Json::object();
  body["instances"] = Json::array({std::move(instance)});
  body["parameters"] = std::move(parameters);
  return body;
}

std::string google_video_operation_path(std::string_view start_body) {
  const Json started = common::parse_answer_json(start_body);
  const Json* name = string_at(&started, "name");
  if (!name) throw core::CoreError::invalid_response_data("Google video prediction missing operation name");
  // The name comes from the service: it may only name a path below the base URL.
  auto path = common::percent_encode_path(name->get_ref<const std::string&>());
  if (!path) {
    throw core::CoreError::invalid_response_data("Google video operation name " +
                                                 common::quoted_literal(name->get_ref<const std::string&>()) +
                                                 " is not a resource path");
  }
  return std::move(*path);
}

std::chrono::milliseconds google_video_poll_delay(std::size_t poll) {
  auto delay = kFirstPollDelay;
  for (std::size_t i = 0; i < poll && delay < kLongestPollDelay; ++i) delay += delay / 2;
  return std::min(delay, kLongestPollDelay);
}

std::optional<GoogleVideoOutcome> google_video_operation_outcome(std::string_view body) {
  const Json operation = common::parse_answer_json(body);
  if (const Json* error = common::json_member(operation, "error")) throw failed_operation(*error, body);
  const Json* done = common::json_member(operation, "done");
  if (!done || *done != Json(true)) return std::nullopt;
  const Json* response = common::json_member(operation, "response");
  GoogleVideoOutcome outcome;
  FilteredVideos filtered;
  if (response) {
    outcome.videos = collect_google_videos(*response);
    filtered = filtered_videos(*response);
  }
  const bool any_filtered = filtered.count > 0 || !filtered.reasons.empty();
  if (outcome.videos.empty() && any_filtered) {
    // The service's answer, not a fault of it: it says why.
    core::ApiCallError e;
    e.message = "Google video operation ended without a video: " + describe(filtered);
    e.response_body = core::utf8_lossy(body);
    throw core::CoreError::api_call(std::move(e));
  }
  if (outcome.videos.empty()) {
    throw core::CoreError::invalid_response_data("Google video operation completed without any video output");
  }
  if (any_filtered) outcome.warnings.push_back(core::Warning::Other{describe(filtered)});
  return outcome;
}

std::vector<core::Warning> google_video_warnings(const core::VideoCallOptions& options) {
  std::vector<core::Warning> warnings;
  const auto unsent = [&](std::string feature, std::string details) {
    warnings.push_back(core::Warning::Unsupported{std::move(feature), std::move(details)});
  };
  if (options.n != 1) unsent("n", "this model makes one video per call");
  if (options.resolution) unsent("resolution", "not sent to the service");
  if (options.frame_images) unsent("frame_images", "not sent to the service");
  if (options.input_references) unsent("input_references", "not sent to the service");
  const Json* google = options.provider_options.find("google");
  if (google && !(google->is_object() && google->empty())) unsent("provider_options", "not sent to the service");
  return warnings;
}

std::vector<core::GeneratedVideo> collect_google_videos(const Json& response) {
  std::vector<core::GeneratedVideo> videos;
  if (const Json* list = common::json_member(response, "videos"); list && list->is_array()) {
    for (const auto& sample : *list) {
      if (auto video = vertex_sample(sample)) videos.push_back(std::move(*video));
    }
  }
  const Json* generated = common::json_member(response, "generateVideoResponse");
  const Json* samples = generated ? common::json_member(*generated, "generatedSamples") : nullptr;
  if (samples && samples->is_array()) {
    for (const auto& sample : *samples) {
      if (auto video = gemini_sample(sample)) videos.push_back(std::move(*video));
    }
  }
  return videos;
}

core::VideoModelPtr new_google_video_model(common::Endpoint endpoint, std::string model_id) {
  common::check_base_url(endpoint.base_url);
  return std::make_shared<const GoogleVideoModel>(std::move(endpoint), std::move(model_id));
}

}  // namespace drelvo::providers::google
