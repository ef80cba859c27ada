// The Gemini API's video model: a ":predictLongRunning" request starts an
// operation, which is then polled, at growing intervals, until it is done,
// failed, cancelled or past the call's total time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/media/media_models.hpp"
#include "providers/common/endpoint.hpp"

namespace drelvo::providers::google {

// {"instances": [{"prompt", "image"}], "parameters": {...}}.
core::Json google_video_body(const core::VideoCallOptions& options);

// The path of the operation that a start answer names, below the base URL;
// throws CoreError.
std::string google_video_operation_path(std::string_view start_body);

// The pause before poll `poll` (0 for the first): 100 ms, half as long
// again each time, at most 5 s. A job of minutes is polled tens of times,
// a quick one still soon after it is done.
std::chrono::milliseconds google_video_poll_delay(std::size_t poll);

struct GoogleVideoOutcome {
  std::vector<core::GeneratedVideo> videos;
  std::vector<core::Warning> warnings;  // videos the safety filters held back
};

// The videos of a poll answer once the operation is done, nothing before.
// Throws ApiCall for the operation's failure (its "status" as the provider
// code, no HTTP status) and for an operation whose every video the safety
// filters blocked (their reasons in the message), InvalidResponseData for
// a finished operation without a video and without a reason.
std::optional<GoogleVideoOutcome> google_video_operation_outcome(std::string_view body);

// The options the start request has no place for, as warnings: a count
// other than one, a resolution, frame images, reference inputs and Google
// provider options.
std::vector<core::Warning> google_video_warnings(const core::VideoCallOptions& options);

// The videos of a finished operation's "response", in either form: the
// Gemini API's "generateVideoResponse"."generatedSamples"[]."video" or
// Vertex AI's "videos"[]. Samples without a usable URI or bytes are skipped.
std::vector<core::GeneratedVideo> collect_google_videos(const core::Json& response);

core::VideoModelPtr new_google_video_model(common::Endpoint endpoint, std::string model_id);

}  // namespace drelvo::providers::google
