/*
 * Checks the Gemini API video model from the JSON it sends to the videos, warnings and errors it
 * makes of the answers. Pure steps, such as building the body, collecting results and choosing the
 * poll delay, are called directly. The rest goes through do_generate against VideoService, which
 * answers the starting POST with an operation name and the following GETs as unfinished until the
 * chosen poll. Requests, the poll count and the thrown error are then compared.
 */
#include "providers/google/video_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "support/chat_support.hpp"
#include "support/error_paths.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::google;
using core::Json;
using core::parse_json_value;
using core::to_json_text;

namespace {

// The members are spliced in behind provider_options, so a non-empty argument must start with a
// comma.
core::VideoCallOptions video_options(const char* members = "") {
  return core::parse_video_call_options(std::string(R"({"n":1,"provider_options":{})") + members + "}");
}

// Joins address or data and media type in list order, so one comparison covers number, order, form
// and type: a single URL gives "u1 video/mp4;".
std::string urls_of(const std::vector<core::GeneratedVideo>& videos) {
  std::string out;
  for (const auto& video : videos) {
    if (const auto* url = std::get_if<core::GeneratedVideo::Url>(&video.value)) out += url->url + " " + url->media_type + ";";
    if (const auto* data = std::get_if<core::GeneratedVideo::Base64>(&video.value)) out += "b64:" + data->data + " " + data->media_type + ";";
  }
  return out;
}

// A service whose operation is done on the `polls_needed`-th poll with `final`.
struct VideoService {
  // With the default of 2, the first poll is answered as unfinished and the second with `final`; 1
  // finishes on the first poll. The handler uses `this`, so the object must stay where it was
  // built.
  explicit VideoService(std::string final, int polls_needed = 2, std::string start = R"({"name":"models/veo/operations/op-1"})")
      : server([this, final = std::move(final), polls_needed, start = std::move(start)](const test::ReceivedRequest& r,
                                                                                         test::ServerConnection& c) {
          if (r.method == "POST") return c.respond(200, {}, start);
          const int poll = ++polls;
          // The unfinished answer has "done" as the string "true", so the model must accept
          // nothing but a boolean as the end. X-Poll numbers the answers, which lets a test tell
          // whose headers were kept.
          c.respond(200, {{"X-Poll", std::to_string(poll)}}, poll < polls_needed ? R"({"name":"x","done":"true"})" : final);
        }) {}
  std::shared_ptr<const core::VideoModelV4> model(const char* id = "veo-3.0") const {
    auto endpoint = providers::common::endpoint_at(server.url("/v1beta"), test::kStatusErrorPaths);
    endpoint.api_key = "vk";
    return new_google_video_model(endpoint, id);
  }
  // Declared before the server, so the counter exists before a request can arrive and outlasts the
  // handler that uses it. Atomic because the handler counts while the test may read.
  std::atomic<int> polls{0};
  test::HttpTestServer server;
};

}  // namespace

TEST(GoogleVideo, StartBody) {
  // A missing prompt is sent as null, and parameters stay as an empty object.
  EXPECT_EQ(to_json_text(google_video_body(video_options())), R"({"instances":[{"prompt":null}],"parameters":{}})");
  // An explicit false for audio is sent, not treated as unset. The resolution is missing from the
  // body; the next test expects a warning for it.
  EXPECT_EQ(to_json_text(google_video_body(video_options(
                R"(,"prompt":"p","aspect_ratio":[16,9],"seed":1,"duration":8,"fps":24,"generate_audio":false,"resolution":[1,1])"))),
            R"({"instances":[{"prompt":"p"}],"parameters":{"aspectRatio":"16:9","seed":1,"durationSeconds":8,"fps":24,"generateAudio":false}})");
  // The Gemini API takes the image inline; a URL keeps its own media type.
  EXPECT_EQ(to_json_text(google_video_body(video_options(R"(,"image":{"File":{"media_type":"image/jpeg","data":{"Binary":[1,2,3]}}})"))),
            R"({"instances":[{"prompt":null,"image":{"bytesBase64Encoded":"AQID","mimeType":"image/jpeg"}}],"parameters":{}})");
  // Without a media type in the options, image/png is filled in.
  EXPECT_EQ(to_json_text(google_video_body(video_options(R"(,"image":{"Url":{"url":"gs://b/i"}})"))["instances"][0]["image"]),
            R"({"gcsUri":"gs://b/i","mimeType":"image/png"})");
}

TEST(GoogleVideo, OptionsTheStartHasNoPlaceForAreWarnedAbout) {
  const auto features = [](const core::VideoCallOptions& options) {
    std::string out;
    // std::get throws on another kind of warning, so the test also requires each one to be
    // Unsupported.
    for (const auto& w : google_video_warnings(options)) out += std::get<core::Warning::Unsupported>(w.value).feature + ";";
    return out;
  };
  // An empty "google" entry and an aspect ratio raise no warning.
  EXPECT_EQ(features(core::parse_video_call_options(R"({"prompt":"p","aspect_ratio":[16,9],"provider_options":{"google":{}}})")), "");
  // Empty lists are warned about as well, since the options were given. The two provider entries
  // together yield one warning.
  EXPECT_EQ(features(core::parse_video_call_options(
                R"({"n":2,"resolution":[1280,720],"frame_images":[],"input_references":[],)"
                R"("provider_options":{"google":{"negativePrompt":"x"},"openai":{}}})")),
            "n;resolution;frame_images;input_references;provider_options;");
}

TEST(GoogleVideo, ReadsBothResultForms) {
  // An empty entry is skipped, and so is one whose gcsUri is null: the member's presence decides,
  // and the url beside it is not tried. A missing media type becomes video/mp4.
  EXPECT_EQ(urls_of(collect_google_videos(parse_json_value(
                R"({"videos":[{"url":"u1"},{"gcsUri":"gs://a"},{},{"gcsUri":null,"url":"skipped"},{"bytesBase64Encoded":"QQ==","mimeType":"video/webm"}]})"))),
            "u1 video/mp4;gs://a video/mp4;b64:QQ== video/webm;");
  EXPECT_EQ(urls_of(collect_google_videos(parse_json_value(
                R"({"@type":"x","generateVideoResponse":{"generatedSamples":[{"video":{"uri":"https://g/v1:download"}},{"video":{}},{"video":{"encodedVideo":"Qg=="}}]}})"))),
            "https://g/v1:download video/mp4;b64:Qg== video/mp4;");
  // A "videos" member that is not a list gives no videos instead of an error.
  EXPECT_TRUE(collect_google_videos(parse_json_value(R"({"videos":{}})")).empty());
}

TEST(GoogleVideo, PollsUntilDone) {
  VideoService service(R"({"done":true,"response":{"generateVideoResponse":{"generatedSamples":[{"video":{"uri":"https://files/v.mp4"}}]}}})");
  auto options = video_options(R"(,"prompt":"a cat","headers":{"X-Call":"1"})");
  const auto model = service.model();
  EXPECT_EQ(model->provider(), "google");
  EXPECT_EQ(model->max_videos_per_call(), 1u);
  const auto result = transport::block_on(model->do_generate(options));
  EXPECT_EQ(urls_of(result.videos), "https://files/v.mp4 video/mp4;");
  // The response headers are those of the poll that finished the job, not those of the start.
  EXPECT_EQ(*result.response.headers->find("x-poll"), "2");
  EXPECT_EQ(result.response.model_id, "veo-3.0");

  const auto requests = service.server.requests();
  // One start and two polls; the caller's header and the key must be on the polls too.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/veo-3.0:predictLongRunning");
  EXPECT_EQ(requests[0].body, R"({"instances":[{"prompt":"a cat"}],"parameters":{}})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("x-goog-api-key"), "vk");
    EXPECT_EQ(request.header("X-Call"), "1");
  }
  EXPECT_EQ(requests[1].method, "GET");
  // The operation name is appended to the base URL as it came, not below the model's path.
  EXPECT_EQ(requests[1].target, "/v1beta/models/veo/operations/op-1");
  EXPECT_EQ(requests[1].header_count("Content-Type"), 0u);
}

TEST(GoogleVideo, FailedOperationsAndAnswers) {
  // `message` needs to be just a part of the displayed error. A name that climbs out of the path
  // is refused instead of polled. In the third row the start already says done, yet the error
  // comes from the poll's answer, so the start's flag does not end the job. The null gcsUri row
  // follows the rule of ReadsBothResultForms and counts as no output.
  struct Case {
    const char* start;
    const char* final;
    core::CoreErrorKind kind;
    const char* message;
  } cases[] = {
      {R"({"name":5})", "", core::CoreErrorKind::InvalidResponseData, "Google video prediction missing operation name"},
      {R"({"name":"../../admin"})", "", core::CoreErrorKind::InvalidResponseData, "is not a resource path"},
      {R"({"name":"op","done":true})", R"({"done":true,"error":{"code":3,"message":"Prompt was blocked","status":"INVALID_ARGUMENT"}})",
       core::CoreErrorKind::ApiCall, "Prompt was blocked"},
      {R"({"name":"op"})", R"({"done":true,"error":{"code":3}})", core::CoreErrorKind::ApiCall, "Unknown error"},
      {R"({"name":"op"})", R"({"done":true,"response":{"videos":[{"gcsUri":null,"url":"u"}]}})",
       core::CoreErrorKind::InvalidResponseData, "Google video operation completed without any video output"},
      {R"({"name":"op"})", R"({"done":true})", core::CoreErrorKind::InvalidResponseData, "completed without any video output"},
      {R"({"name":"op"})", "not json", core::CoreErrorKind::JsonParse, ""},
      // Blocked by the safety filters: the service's reasons, in either answer form.
      {R"({"name":"op"})",
       R"({"done":true,"response":{"generateVideoResponse":{"raiMediaFilteredCount":1,"raiMediaFilteredReasons":["Celebrity likeness."]}}})",
       core::CoreErrorKind::ApiCall,
       "Google video operation ended without a video: 1 video blocked by the safety filters: Celebrity likeness."},
      {R"({"name":"op"})", R"({"done":true,"response":{"raiMediaFilteredCount":2,"raiMediaFilteredReasons":["a","b"],"videos":[]}})",
       core::CoreErrorKind::ApiCall, "2 videos blocked by the safety filters: a; b"},
  };
  for (const auto& c : cases) {
    // One poll is enough, so the first GET brings `final`.
    VideoService service(c.final, 1, c.start);
    const auto e = test::error_of([&] { transport::block_on(service.model()->do_generate(video_options())); });
    EXPECT_EQ(e.kind(), c.kind) << c.final;
    EXPECT_NE(e.display().find(c.message), std::string::npos) << e.display();
    if (c.kind == core::CoreErrorKind::ApiCall) {
      // The poll answer's 200 is not the operation's status.
      EXPECT_EQ(e.api()->status_code, std::nullopt);
      // The error keeps the poll's answer word for word, including reasons that the message leaves
      // out.
      EXPECT_EQ(e.api()->response_body, c.final);
      EXPECT_FALSE(e.api()->is_retryable);
    }
  }
  VideoService service(R"({"done":true,"error":{"message":"m","status":"FAILED_PRECONDITION"}})", 1);
  EXPECT_EQ(test::error_of([&] { transport::block_on(service.model()->do_generate(video_options())); }).api()->provider_code,
            "FAILED_PRECONDITION");
}

TEST(GoogleVideo, SomeVideosFilteredIsAWarning) {
  // With at least one video left, the filter text becomes a warning; in the cases above, with no
  // video, the same text is the error.
  const auto outcome = google_video_operation_outcome(R"({"done":true,"response":{"generateVideoResponse":{
      "generatedSamples":[{"video":{"uri":"https://v"}}],"raiMediaFilteredCount":1,"raiMediaFilteredReasons":["r"]}}})");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(urls_of(outcome->videos), "https://v video/mp4;");
  ASSERT_EQ(outcome->warnings.size(), 1u);
  EXPECT_EQ(std::get<core::Warning::Other>(outcome->warnings[0].value).message, "1 video blocked by the safety filters: r");
}

TEST(GoogleVideo, PollsAtGrowingIntervals) {
  using std::chrono::milliseconds;
  std::vector<long> delays;
  // The delay grows by half and is cut to whole milliseconds at each step: 225 gives 337, and 337
  // gives 505. Computing 100 × 1.5^4 in one go would give 506. The step after 3829 would be 5743,
  // so the cap of 5000 applies.
  for (std::size_t poll = 0; poll < 12; ++poll) delays.push_back(static_cast<long>(google_video_poll_delay(poll).count()));
  EXPECT_EQ(delays, (std::vector<long>{100, 150, 225, 337, 505, 757, 1135, 1702, 2553, 3829, 5000, 5000}));
  EXPECT_EQ(google_video_poll_delay(1'000'000), milliseconds(5000));
  // A six-minute job: tens of polls, not thousands.
  std::size_t polls = 0;
  // The first ten delays add up to 11,293 ms; the remaining 348,707 ms take 70 more at 5000 ms, 80
  // polls in all.
  for (milliseconds waited{0}; waited < std::chrono::minutes(6); ++polls) waited += google_video_poll_delay(polls);
  EXPECT_LT(polls, 90u);
}

TEST(GoogleVideo, CancelAndTotalTimeoutStopThePolling) {
  VideoService service("", 1'000'000);
  auto options = video_options();
  options.cancel_signal = core::CancelSignal();
  // The signal is captured by value, so firing this copy must reach the one in the options. At 250
  // ms the first delay of 100 ms has passed and the job is waiting between polls.
  std::thread firing([signal = *options.cancel_signal] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    signal.fire();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test::error_of([&] { transport::block_on(service.model()->do_generate(options)); }).kind(),
            core::CoreErrorKind::Aborted);
  // A thread still joinable at its destruction would terminate the program.
  firing.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Shows that the cancel hit a running poll loop and not a call that had yet to start.
  EXPECT_GE(service.polls.load(), 1);

  // Built anew because the old options hold a signal that has already fired.
  options = video_options(R"(,"timeout":{"total_ms":350})");
  const auto timed = std::chrono::steady_clock::now();
  const auto e = test::error_of([&] { transport::block_on(service.model()->do_generate(options)); });
  // The single requests are quick, so it is the sum of requests and waits that reaches 350 ms.
  EXPECT_EQ(e.display(), "request timed out: total timeout after 350ms");
  EXPECT_LT(std::chrono::steady_clock::now() - timed, std::chrono::seconds(2));
}
