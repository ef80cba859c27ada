/*
 * Covers image generation for two model families that share one entry point: ids such as gemini-x
 * go to generateContent, other ids to Imagen's predict. The tests first check the request body and
 * the warnings built from parsed options, then the two answer readers, and last the whole path
 * through a model and a local HTTP server. Options that a family cannot use either become warnings
 * or throw before a request exists, and both outcomes are checked here.
 */
#include "providers/google/image_model.hpp"

#include <gtest/gtest.h>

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

core::ImageCallOptions image_options(const char* json) { return core::parse_image_call_options(json); }

// Keeps the order of the warnings, which the tests compare too. std::get throws
// std::bad_variant_access if a warning is of another kind than Unsupported, so such a warning
// fails the test instead of being skipped.
std::vector<std::string> features(const std::vector<core::Warning>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(std::get<core::Warning::Unsupported>(w.value).feature);
  return out;
}

}  // namespace

TEST(GoogleImage, Limits) {
  const auto endpoint = providers::common::endpoint_at("https://h");
  EXPECT_EQ(new_google_image_model(endpoint, "gemini-2.5-flash-image")->max_images_per_call(), 10u);
  // The higher limit needs the exact prefix "gemini-". "gemini" lacks the hyphen and "Gemini-x"
  // differs in case, so both get the limit of 4.
  for (const char* id : {"imagen-4.0-generate-001", "gemini", "Gemini-x"}) {
    EXPECT_EQ(new_google_image_model(endpoint, id)->max_images_per_call(), 4u) << id;
  }
  // An explicit limit replaces the one derived from the id.
  EXPECT_EQ(new_google_image_model(endpoint, "imagen", 2)->max_images_per_call(), 2u);
}

TEST(GoogleImage, ImagenRequest) {
  // n becomes sampleCount and the 16 by 9 ratio becomes "16:9". Size and seed have no place in
  // this body and are reported instead. googleSearch is reported even though its value is null, so
  // its presence alone counts. An empty files list is not treated as editing, and a missing prompt
  // is sent as null.
  auto request = google_image_request(
      "imagen-4.0", image_options(R"({"n":8,"size":{"width":1,"height":1},"aspect_ratio":{"width":16,"height":9},"seed":3,
        "files":[],"provider_options":{"google":{"personGeneration":"allow_adult","googleSearch":null}}})"));
  EXPECT_EQ(request.model_path, "models/imagen-4.0");
  EXPECT_EQ(request.method, "predict");
  EXPECT_EQ(to_json_text(request.body),
            R"({"instances":[{"prompt":null}],"parameters":{"sampleCount":8,"aspectRatio":"16:9","personGeneration":"allow_adult"}})");
  EXPECT_EQ(features(request.warnings), (std::vector<std::string>{"size", "seed", "googleSearch"}));

  // What Imagen on the Gemini API does not take is warned about, not sent.
  request = google_image_request("a/b", image_options(
      R"({"prompt":"p","n":1,"provider_options":{"google":{"personGeneration":1,"negativePrompt":"blur"}}})"));
  // A slash in the id does not stop the "models/" prefix from being added here.
  EXPECT_EQ(request.model_path, "models/a/b");
  EXPECT_EQ(to_json_text(request.body), R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1}})");
  // personGeneration is a known option, but the number 1 is not a usable value, so it is dropped
  // and reported by its full option path just like the unsupported negativePrompt.
  EXPECT_EQ(features(request.warnings), (std::vector<std::string>{"provider_options.google.personGeneration",
                                                                   "provider_options.google.negativePrompt"}));

  // The first case has both files and a mask and must give the message about editing, so files are
  // checked before the mask. The second has a mask alone.
  struct Case {
    const char* options;
    const char* message;
  } refused[] = {
      {R"({"n":1,"files":[{"Url":{"url":"u"}}],"mask":{"Url":{"url":"m"}},"provider_options":{}})",
       "Google Gemini API does not support image editing with Imagen models."},
      {R"({"n":1,"mask":{"Url":{"url":"m"}},"provider_options":{}})", "Google Gemini API does not support image editing with masks."},
  };
  for (const auto& c : refused) {
    const auto e = test::error_of([&] { google_image_request("imagen", image_options(c.options)); });
    EXPECT_EQ(e.kind(), core::CoreErrorKind::UnsupportedFunctionality);
    EXPECT_NE(e.display().find(c.message), std::string::npos) << e.display();
  }
}

TEST(GoogleImage, GeminiRequest) {
  // Several rules meet in this call: n of 0 is accepted, the call's 1:1 ratio wins over the
  // provider option 9:16, and googleSearch moves into tools. The option "thinking" is not known to
  // the builder and passes unchanged into generationConfig.
  auto request = google_image_request(
      "gemini-2.5-flash-image",
      image_options(R"({"prompt":"cat","n":0,"size":{"width":1,"height":1},"aspect_ratio":{"width":1,"height":1},"seed":3,
        "files":[{"File":{"media_type":"image/png","data":{"Base64":"QUJD"}}},{"File":{"media_type":"x/y","data":{"Binary":[1,2,3]}}}],
        "provider_options":{"google":{"responseModalities":["TEXT","IMAGE"],"aspectRatio":"9:16","personGeneration":"x","googleSearch":{},"thinking":1}}})"));
  // The path is the bare id at this stage; the "models/" part appears in the final URL, as the
  // service test shows.
  EXPECT_EQ(request.model_path, "gemini-2.5-flash-image");
  EXPECT_EQ(request.method, "generateContent");
  // Both files end up as base64 text: the first is passed on as given, and the bytes 1, 2, 3 are
  // encoded to "AQID".
  EXPECT_EQ(to_json_text(request.body),
            R"({"contents":[{"role":"user","parts":[{"text":"cat"},{"inlineData":{"mimeType":"image/png","data":"QUJD"}},{"inlineData":{"mimeType":"x/y","data":"AQID"}}]}],)"
            R"("generationConfig":{"responseModalities":["TEXT","IMAGE"],"imageConfig":{"aspectRatio":"1:1"},"seed":3,"thinking":1},)"
            R"("tools":[{"googleSearch":{}}]})");
  EXPECT_EQ(features(request.warnings), (std::vector<std::string>{"size", "provider_options.google.aspectRatio",
                                                                   "provider_options.google.personGeneration"}));

  // Without a prompt or files the parts list is empty but still present, and responseModalities
  // falls back to IMAGE alone. A null googleSearch still adds the tool, because the key is there.
  request = google_image_request("gemini-x/tuned", image_options(R"({"n":1,"provider_options":{"google":{"googleSearch":null}}})"));
  EXPECT_EQ(request.model_path, "gemini-x/tuned");
  EXPECT_EQ(to_json_text(request.body),
            R"({"contents":[{"role":"user","parts":[]}],"generationConfig":{"responseModalities":["IMAGE"]},"tools":[{"googleSearch":null}]})");

  // The first case breaks two rules, the mask and n=2, and must report the mask, so that check
  // comes first. The last case shows that an image given by URL is refused, since this request
  // carries images as inline bytes.
  struct Case {
    const char* options;
    const char* message;
  } refused[] = {
      {R"({"n":2,"mask":{"Url":{"url":"m"}},"provider_options":{}})", "Gemini image models do not support mask-based image editing."},
      {R"({"n":2,"provider_options":{}})", "Use n=1 or omit the n parameter."},
      {R"({"n":1,"files":[{"Url":{"url":"https://x/a.png"}}],"provider_options":{}})",
       "URL-based input images with media type \"image/*\" are not passed as inline bytes. URL: https://x/a.png"},
  };
  for (const auto& c : refused) {
    const auto e = test::error_of([&] { google_image_request("gemini-x", image_options(c.options)); });
    EXPECT_EQ(e.kind(), core::CoreErrorKind::UnsupportedFunctionality);
    EXPECT_NE(e.display().find(c.message), std::string::npos) << e.display();
  }
}

TEST(GoogleImage, ReadsAnswers) {
  // Images are gathered across candidates. A part counts when its mimeType begins with "image/",
  // so the bare "image/" passes while the text and the PDF are left out. The metadata holds one
  // empty object for each image, and the grounding object of the second candidate is kept, not the
  // number 1 of the first.
  auto gemini = read_gemini_image_response(parse_json_value(R"({"candidates":[
      {"content":{"parts":[{"text":"t"},{"inlineData":{"mimeType":"image/","data":"A"}},{"inlineData":{"mimeType":"application/pdf","data":"B"}}]},"groundingMetadata":1},
      {"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":"C"}}]},"groundingMetadata":{"g":2}}],
      "usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":1290,"totalTokenCount":-1}})"));
  EXPECT_EQ(gemini.images, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(to_json_text(*gemini.provider_metadata.find("google")), R"({"images":[{},{}],"groundingMetadata":{"g":2}})");
  // The reported total of -1 is not a usable count, so the total is the sum 10 + 1290 = 1300.
  EXPECT_EQ(gemini.usage->total_tokens, 1300u);
  EXPECT_EQ(read_gemini_image_response(parse_json_value("{}")).usage.has_value(), false);

  auto imagen = read_imagen_response(parse_json_value(
      R"({"predictions":[{"bytesBase64Encoded":"A"},{"mimeType":"image/png"},{"bytesBase64Encoded":"B"}]})"));
  // The prediction without bytes yields no image, yet the metadata has an entry for each of the
  // three predictions.
  EXPECT_EQ(imagen.images, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(to_json_text(*imagen.provider_metadata.find("google")), R"({"images":[{},{},{}]})");
}

TEST(GoogleImage, GeneratesAgainstTheService) {
  // The failure is chosen by the word "fail" in the request body, so a test can trigger it through
  // the prompt. The predict branch comes first and ignores the body.
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.target.ends_with(":predict")) return c.respond(200, {}, R"({"predictions":[{"bytesBase64Encoded":"SU1H"}]})");
    if (r.body.find("fail") != std::string::npos)
      return c.respond(429, {{"Content-Type", "application/json"}},
                       R"({"error":{"code":429,"message":"Resource exhausted","status":"RESOURCE_EXHAUSTED"}})");
    c.respond(200, {{"X-Id", "7"}},
              R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":"R0VN"}}]}}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":7}})");
  });
  auto endpoint = providers::common::endpoint_at(server.url("/v1beta"), test::kStatusErrorPaths);
  endpoint.api_key = "gk";
  // The policy allows a failed call one retry, which the request count at the end of the test
  // relies on.
  endpoint.retry = transport::RetryPolicy{std::chrono::milliseconds(1), 1, 2};

  auto result = transport::block_on(new_google_image_model(endpoint, "imagen-4.0")->do_generate(image_options(R"({"prompt":"p","n":1,"provider_options":{}})")));
  EXPECT_EQ(std::get<core::GeneratedImages::Base64>(result.images.value).images, (std::vector<std::string>{"SU1H"}));
  EXPECT_EQ(result.usage.has_value(), false);
  // The answer names no model, so the result reports the requested id.
  EXPECT_EQ(result.response.model_id, "imagen-4.0");

  // The key given in the call's headers must win over the endpoint's "gk", which the first call
  // used.
  auto options = image_options(R"({"prompt":"p","n":1,"provider_options":{},"headers":{"x-goog-api-key":"call"}})");
  const auto model = new_google_image_model(endpoint, "gemini-2.5-flash-image");
  result = transport::block_on(model->do_generate(options));
  EXPECT_EQ(std::get<core::GeneratedImages::Base64>(result.images.value).images, (std::vector<std::string>{"R0VN"}));
  EXPECT_EQ(result.usage->total_tokens, 7u);
  // The server sends "X-Id", but the result's headers are looked up in lower case.
  EXPECT_EQ(*result.response.headers->find("x-id"), "7");
  // Comparing just the first two digits keeps the check independent of when the test runs.
  EXPECT_TRUE(result.response.timestamp->starts_with("20"));
  const auto requests = server.requests();
  EXPECT_EQ(requests.at(0).target, "/v1beta/models/imagen-4.0:predict");
  EXPECT_EQ(requests.at(0).header("x-goog-api-key"), "gk");
  EXPECT_EQ(requests.at(1).target, "/v1beta/models/gemini-2.5-flash-image:generateContent");
  EXPECT_EQ(requests.at(1).header("x-goog-api-key"), "call");

  options.prompt = "fail";
  const auto error = test::error_of([&] { transport::block_on(model->do_generate(options)); });
  EXPECT_EQ(error.api()->message, "Resource exhausted");
  // One predict call, one successful generateContent call, and the failing call sent twice make 1
  // + 1 + 2 = 4.
  EXPECT_EQ(server.request_count(), 4u);  // one retry
}
