/*
 * Checks the OpenAI adapters for embeddings, speech, images, transcription and file uploads,
 * nearly all without a network. Option structs go into request builders, whose JSON or multipart
 * form is compared as text; canned answers go into result readers, whose decoded values or raised
 * errors are compared. One test alone starts a local HTTP server and drives a model through
 * block_on. Many expected bodies are exact strings, so field order and number formatting are part
 * of what is checked. Several tests change one options object step by step, so the order of their
 * cases matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <regex>

#include "core/common/base64.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/openai/embedding_model.hpp"
#include "providers/openai/files.hpp"
#include "providers/openai/image_model.hpp"
#include "providers/openai/media_request.hpp"
#include "providers/openai/speech_model.hpp"
#include "providers/openai/transcription_model.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::openai;
using core::CoreErrorKind;
using core::Json;
using core::parse_json_value;
using core::to_json_text;

namespace {

using test::error_of;

// The encoder wants unsigned bytes, so the text is viewed as such without copying. The view is
// read before the call returns, which keeps a temporary argument alive long enough.
std::string b64_bytes(std::string_view bytes) {
  return core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Packs the floats as the service does for base64 vectors: raw 4-byte values one after another,
// here in the host's byte order. Two floats make 8 bytes before encoding.
std::string b64_floats(std::initializer_list<float> values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return b64_bytes(bytes);
}

// Accepts JSON of every kind, not just objects: tests pass "5" or "[]" to see how a builder treats
// an entry for openai that holds no settings.
core::StringMap<Json> openai_options(std::string_view json) {
  return core::StringMap<Json>{{"openai", parse_json_value(json)}};
}

OpenAIModelSettings openai_settings(std::string model_id) {
  return openai_model_new(openai_compat_config_new("sk"), std::move(model_id));
}

}  // namespace

// These answers are fixed by the type or by the settings given at construction, so no server is
// needed. The files client has no model id and therefore takes a bare config.
TEST(OpenAIMediaModels, ConstantAnswers) {
  const OpenAIEmbeddingModel embedding(openai_settings("e"));
  const OpenAIImageModel image(openai_settings("gpt-image-1"));
  const OpenAISpeechModel speech(openai_settings("tts-1"));
  const OpenAITranscriptionModel transcription(openai_settings("whisper-1"));
  const OpenAIFiles files(openai_compat_config_new("sk"));
  EXPECT_EQ(embedding.specification_version(), "v4");
  EXPECT_EQ(embedding.provider(), "openai");
  EXPECT_EQ(embedding.max_embeddings_per_call(), 2048u);
  EXPECT_TRUE(embedding.supports_parallel_calls());
  EXPECT_EQ(image.max_images_per_call(), 10u);
  EXPECT_EQ(speech.model_id(), "tts-1");
  EXPECT_EQ(transcription.specification_version(), "v4");
  EXPECT_EQ(files.provider(), "openai.files");
}

// An operation is lazy: creating it must have no effect until something resumes it. The first one
// below is destroyed at the end of its block without having been run.
TEST(OpenAIMediaModels, AnOperationNeverResumedSendsNothing) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "application/json"}}, "{}");
  });
  auto config = openai_compat_config_with_base_url(openai_compat_config_new("sk"), server.url("/v1"));
  const OpenAIEmbeddingModel model(openai_model_new(config, "e"));
  core::EmbeddingCallOptions options;  // no texts: the empty answer fits
  { auto operation = model.do_embed(options); }
  // block_on resumes this second operation to its end. The body "{}" has no data field, which
  // reads as an empty list and not as an error.
  EXPECT_TRUE(transport::block_on(model.do_embed(options)).embeddings.empty());
  // Exactly one request shows that the dropped operation sent nothing; an eager start would have
  // made it two.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(OpenAIRequestHeaders, LaterNamesReplaceEarlierOnesInAnyCase) {
  auto config = openai_compat_config_new("sk-1");
  // With an organization set, the builder has three sources to merge: the lines it derives from
  // the config fields, then config.headers, then the headers of the call.
  config.organization = "org";
  config.headers = core::StringMap<std::string>{{"X-A", "config"}, {"authorization", "lower"}};
  const auto headers = openai_request_headers(config, core::StringMap<std::string>{{"x-a", "call"}});
  // One line of each name, in the place of the first, under the latest spelling.
  const std::vector<std::pair<std::string, std::string>> lines(headers.begin(), headers.end());
  // The key "sk-1" appears nowhere, because the lower-case authorization of config.headers took
  // over that line. Likewise "X-A: config" gives way to "x-a: call". Comparing a vector of pairs
  // checks order and spelling as well as values.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"authorization", "lower"}, {"OpenAI-Organization", "org"}, {"x-a", "call"}};
  EXPECT_EQ(lines, expected);
}

TEST(OpenAIEmbedding, BodyAndProviderOptions) {
  core::EmbeddingCallOptions options;
  options.values = {"a", "b"};
  EXPECT_EQ(to_json_text(openai_embedding_body("m", options)),
            R"({"model":"m","input":["a","b"],"encoding_format":"float"})");
  // Each pair holds the provider options and the end of the body they should give. Dimensions must
  // be a whole number that is not negative, so 256.5, -1 and "256" are left out, and a user that
  // is no string is left out too. One unusable setting does not drop its neighbours: with 256.5
  // the user is still sent.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"dimensions": 256, "user": "u1"})", R"(,"dimensions":256,"user":"u1"})"},
      {R"({"dimensions": 256.5, "user": ""})", R"(,"user":""})"},
      {R"({"dimensions": -1})", "}"},
      {R"({"dimensions": "256", "user": 3})", "}"},
      {"5", "}"},
      {R"({"encodingFormat": "base64"})", "}"},
      {R"({"encodingFormat": "int8"})", "}"},
  };
  for (const auto& [given, tail] : cases) {
    options.provider_options = openai_options(given);
    // The encoding sits in the middle of the body, ahead of the tail, so it is worked out from the
    // input: base64 when the options name it, else float. The unknown "int8" thus expects the
    // default.
    const std::string format = given.find("base64") != std::string_view::npos ? "base64" : "float";
    EXPECT_EQ(to_json_text(openai_embedding_body("m", options)),
              R"({"model":"m","input":["a","b"],"encoding_format":")" + format + "\"" + std::string(tail))
        << given;
  }
}

TEST(OpenAIEmbedding, OptionsNotSentAreWarnedAbout) {
  core::EmbeddingCallOptions options;
  // The counterpart of the body test: a setting that was left out must be reported by its path.
  // Three bad settings give three warnings, the unknown "extra" after the known ones, while a
  // value that is no object gives a single warning for the whole openai entry.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"dimensions": 256, "user": "u", "encodingFormat": "base64"})", ""},
      {R"({"encodingFormat": "int8"})", "provider_options.openai.encodingFormat;"},
      {R"({"dimensions": 1.5, "user": 3, "extra": true})",
       "provider_options.openai.dimensions;provider_options.openai.user;provider_options.openai.extra;"},
      {"5", "provider_options.openai;"},
  };
  for (const auto& [given, features] : cases) {
    options.provider_options = openai_options(given);
    std::string out;
    // std::get throws if a warning is of another kind, so the loop checks the kind too. The
    // semicolon after each name makes the count and order visible in one string.
    for (const auto& w : openai_embedding_warnings(options)) out += std::get<core::Warning::Unsupported>(w.value).feature + ";";
    EXPECT_EQ(out, features) << given;
  }
}

TEST(OpenAIEmbedding, DecodesEachElementOrNothing) {
  // The integers 1 and 2 are accepted beside 0.5, since JSON does not tell whole numbers from
  // fractions in a vector.
  EXPECT_EQ(decode_openai_embedding(parse_json_value(R"({"embedding": [0.5, 1, 2]})")),
            (std::vector<float>{0.5f, 1.0f, 2.0f}));
  EXPECT_EQ(decode_openai_embedding(parse_json_value(R"({"embedding": ")" + b64_floats({1.5f, -2.0f}) + "\"}")),
            (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(decode_openai_embedding(parse_json_value(R"({"embedding": ""})")), std::vector<float>{});
  // One bad element spoils the whole vector, so a caller never gets a shorter one. Six bytes do
  // not divide into 4-byte floats, and "AA" cannot fill even one. 1e39 is beyond the largest
  // float, about 3.4e38, and NaN is refused although its bytes have the right length. The last
  // item is not an object at all.
  for (const std::string& item : std::vector<std::string>{R"({"embedding": [0.5, "x"]})", R"({"embedding": true})", R"({"index": 0})",
                                 R"({"embedding": ")" + b64_bytes("123456") + "\"}", R"({"embedding": "AA"})",
                                 R"({"embedding": [1e39]})", R"({"embedding": ")" + b64_floats({NAN}) + "\"}",
                                 "[1]"}) {
    EXPECT_EQ(decode_openai_embedding(parse_json_value(item)), std::nullopt) << item;
  }
}

TEST(OpenAIEmbedding, ReadsTheAnswer) {
  // The two vectors come in different encodings within one answer, so the form is chosen per item
  // and not once for the response.
  const auto result = openai_embedding_result(
      R"({"data": [{"embedding": [0.5, -1]}, {"embedding": ")" + b64_floats({0.25f}) + R"("}],
          "usage": {"prompt_tokens": 12}})",
      {});
  EXPECT_EQ(result.embeddings, (std::vector<std::vector<float>>{{0.5f, -1.0f}, {0.25f}}));
  EXPECT_EQ(result.usage->tokens, 12u);
  // A negative count cannot be held as unsigned; the usage is dropped and the rest of the answer
  // stays usable.
  EXPECT_FALSE(openai_embedding_result(R"({"usage": {"prompt_tokens": -3}})", {}).usage);
  EXPECT_TRUE(openai_embedding_result("{}", {}).embeddings.empty());
  EXPECT_EQ(error_of([] { openai_embedding_result("not json", {}); }).kind(), CoreErrorKind::JsonParse);
  // A vector left out would shift every later one to the wrong text.
  const auto bad = error_of([] { openai_embedding_result(R"({"data": [{"embedding": [1]}, {"embedding": "@"}]})", {}); });
  EXPECT_EQ(bad.kind(), CoreErrorKind::InvalidResponseData);
  // The number is the zero-based position in data: the first item decodes, and "@" in the second
  // does not.
  EXPECT_EQ(bad.text(), "embedding 1 of the answer cannot be decoded");
}

TEST(OpenAIEmbedding, VectorsFollowTheirIndex) {
  // The items arrive as 2, 0, 1 and are placed by index, so [1] comes first and [3] last. Callers
  // match vectors to texts by position, which arrival order would break here.
  const auto ordered = openai_embedding_result(
      R"({"data": [{"index": 2, "embedding": [3]}, {"index": 0, "embedding": [1]}, {"index": 1, "embedding": [2]}]})", {});
  EXPECT_EQ(ordered.embeddings, (std::vector<std::vector<float>>{{1.0f}, {2.0f}, {3.0f}}));
  // A repeated index would leave another text without a vector. With two items the valid indexes
  // are 0 and 1, so 2 is outside. An index that is present but is a string or negative is an
  // error; it does not fall back to arrival order, which serves only items without the field.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"([{"index": 0, "embedding": [1]}, {"index": 0, "embedding": [2]}])", "two embeddings with index 0"},
      {R"([{"index": 2, "embedding": [1]}, {"embedding": [2]}])", "embedding 0 of the answer has index 2, outside"},
      {R"([{"index": "0", "embedding": [1]}])", "has index \"0\""},
      {R"([{"index": -1, "embedding": [1]}])", "has index -1"},
  };
  for (const auto& [data, message] : bad) {
    // The init-capture names a new reference to the structured binding, as C++17 does not let a
    // lambda capture the binding itself.
    const auto e = error_of([&data = data] { openai_embedding_result(R"({"data": )" + std::string(data) + "}", {}); });
    EXPECT_EQ(e.kind(), CoreErrorKind::InvalidResponseData) << data;
    // The expected texts are fragments, so the search may find them anywhere in the message.
    EXPECT_NE(e.text().find(message), std::string::npos) << e.text();
  }
}

TEST(OpenAISpeech, BodyFormatAndWarnings) {
  core::SpeechCallOptions options;
  options.text = "";
  // With no format or voice given, the builder fills in mp3 and alloy itself and does not count
  // that as something to warn about.
  auto request = openai_speech_request("tts-1", options);
  EXPECT_EQ(to_json_text(request.body), R"({"model":"tts-1","input":"","voice":"alloy","response_format":"mp3"})");
  EXPECT_TRUE(request.warnings.empty());

  options.output_format = "opus";
  // 1.25 is exact in binary, so its text in the body does not depend on rounding.
  options.speed = 1.25;
  options.instructions = "calm";
  EXPECT_EQ(to_json_text(openai_speech_request("tts-1", options).body),
            R"({"model":"tts-1","input":"","voice":"alloy","response_format":"opus","speed":1.25,"instructions":"calm"})");

  // Format names are matched with case: "MP3" is not "mp3" and falls back to the default, which
  // happens to be the same format. The warning is still given.
  options.output_format = "MP3";
  options.language = "de";
  request = openai_speech_request("tts-1", options);
  EXPECT_EQ(request.body["response_format"], "mp3");
  // Asserted and not merely expected, because the lines below index both warnings. Speed and
  // instructions are still set from above and add none.
  ASSERT_EQ(request.warnings.size(), 2u);
  const auto& format = std::get<core::Warning::Unsupported>(request.warnings[0].value);
  EXPECT_EQ(format.feature, "outputFormat");
  EXPECT_EQ(format.details, "Unsupported output format: MP3. Using mp3 instead.");
  EXPECT_EQ(std::get<core::Warning::Unsupported>(request.warnings[1].value).details,
            "OpenAI speech models do not support language selection. Language parameter \"de\" was ignored.");
}

TEST(OpenAIImage, GenerationBody) {
  core::ImageCallOptions options;
  options.prompt = "cat";
  options.n = 2;
  options.size = core::Size{1024, 1536};
  // The lambda holds options by reference, so each call sees the changes made since the last one.
  // std::get throws if the builder produced a form, which makes the JSON body part of the check.
  const auto body_for = [&](std::string_view model) {
    auto request = openai_image_request(model, options);
    EXPECT_EQ(request.path, "/images/generations");
    return to_json_text(std::get<transport::JsonBody>(request.body).value);
  };
  // The size is written as width, "x", height. The model id decides about response_format:
  // dall-e-3 has to ask for inline base64, while the two ids checked below get no such field.
  EXPECT_EQ(body_for("dall-e-3"), R"({"model":"dall-e-3","prompt":"cat","n":2,"size":"1024x1536","response_format":"b64_json"})");
  EXPECT_EQ(body_for("gpt-image-1"), R"({"model":"gpt-image-1","prompt":"cat","n":2,"size":"1024x1536"})");
  // The options are written in the builder's own order, quality before user, whatever order they
  // came in. The number 5 for quality is passed on unchanged, and inputFidelity has no place in a
  // generation body.
  options.provider_options = openai_options(R"({"user": "u", "quality": 5, "inputFidelity": "high"})");
  EXPECT_EQ(body_for("chatgpt-image-latest"),
            R"({"model":"chatgpt-image-latest","prompt":"cat","n":2,"size":"1024x1536","quality":5,"user":"u"})");
  // A mask alone does not make an edit.
  options.mask = core::ImageFile{core::ImageFile::Url{"u"}};
  EXPECT_EQ(openai_image_request("dall-e-2", options).path, "/images/generations");
}

TEST(OpenAIImage, EditForm) {
  core::ImageCallOptions options;
  options.n = 1;
  // The list exists but is empty. Its presence alone selects the edit endpoint; a builder that
  // tested for at least one file would choose generations here.
  options.files.emplace();
  options.provider_options = openai_options(R"({"outputCompression": "80", "style": "vivid", "quality": 5})");
  auto request = openai_image_request("gpt-image-1", options);
  EXPECT_EQ(request.path, "/images/edits");
  const auto& body = std::get<transport::BytesBody>(request.body);
  EXPECT_EQ(body.content_type.rfind("multipart/form-data; boundary=", 0), 0u);
  // The string setting goes into the form as JSON text, so its quotes are part of the value: "80"
  // and not 80.
  EXPECT_NE(body.data.find("name=\"output_compression\"\r\n\r\n\"80\"\r\n"), std::string::npos);
  EXPECT_EQ(body.data.find("style"), std::string::npos);
  // The same quality of 5 that a JSON generation body carries is left out of the form.
  EXPECT_EQ(body.data.find("quality"), std::string::npos);
  // The search text has no closing quote, so it would also catch a field called image[].
  EXPECT_EQ(body.data.find("name=\"image"), std::string::npos);  // no files, no image part
  EXPECT_EQ(body.data.find("response_format"), std::string::npos);
  const auto dalle = std::get<transport::BytesBody>(openai_image_request("dall-e-2", options).body).data;
  EXPECT_NE(dalle.find("name=\"response_format\"\r\n\r\nb64_json\r\n"), std::string::npos);

  // "AQID" decodes to the bytes 1, 2, 3. The part must carry these raw bytes and not the base64
  // text, under a file name made from the media type.
  options.files->push_back(core::ImageFile{core::InlineFile{"image/png", core::FileData::Base64{"AQID"}}});
  const auto one = std::get<transport::BytesBody>(openai_image_request("gpt-image-1", options).body).data;
  EXPECT_NE(one.find("name=\"image\"; filename=\"image.png\"\r\nContent-Type: image/png\r\n\r\n\x01\x02\x03\r\n"),
            std::string::npos);
}

TEST(OpenAIImage, MetadataSharesTheTokenDetails) {
  const auto result = openai_image_result(R"({"created": 5, "size": "1024x1024", "data": [
      {"b64_json": "AAAA", "revised_prompt": "r"}, {"url": "u"}, {"b64_json": 3}],
      "usage": {"input_tokens": 3, "total_tokens": 9, "input_tokens_details": {"image_tokens": 7, "text_tokens": 2}}})");
  // Only the first item has a usable string in b64_json, yet the metadata below has an entry for
  // all three, so its positions follow the answer and not the image list.
  EXPECT_EQ(std::get<core::GeneratedImages::Base64>(result.images.value).images, std::vector<std::string>{"AAAA"});
  EXPECT_EQ(result.usage->input_tokens, 3u);
  // A missing count stays unknown; it is not worked out as total 9 minus input 3.
  EXPECT_EQ(result.usage->output_tokens, std::nullopt);
  // The token details cover the whole request and are divided over the items, the last taking the
  // remainder so that the sum is kept. For 7 image tokens and 3 items the share is 2, giving 2, 2
  // and 3; for 2 text tokens the share is 0, giving 0, 0 and 2.
  EXPECT_EQ(to_json_text(result.provider_metadata->find("openai")->at("images")),
            R"([{"revisedPrompt":"r","created":5,"size":"1024x1024","imageTokens":2,"textTokens":0},)"
            R"({"url":"u","created":5,"size":"1024x1024","imageTokens":2,"textTokens":0},)"
            R"({"created":5,"size":"1024x1024","imageTokens":3,"textTokens":2}])");
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(std::get<core::Warning::Other>(result.warnings[0].value).message,
            "1 image came as a URL and was not inlined; the URLs are under provider_metadata openai images[].url");
}

TEST(OpenAIImage, AnAnswerWithoutAnyImageIsInvalid) {
  // Missing data, an empty list, an item with neither a string nor a URL, and data that is no list
  // all end the same way. Returning an empty result would look like success to a caller.
  for (const char* body : {"{}", R"({"data": []})", R"({"data": [{"b64_json": 3, "url": null}]})", R"({"data": {}})"}) {
    try {
      openai_image_result(body);
      // Reached only if nothing was thrown, so an answer that is wrongly accepted fails the test.
      ADD_FAILURE() << body;
    } catch (const core::CoreError& e) {
      EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidResponseData) << body;
    }
  }
  // A URL beside inline data stays unread: the image is there.
  const auto both = openai_image_result(R"({"data": [{"b64_json": "AAAA", "url": "u"}]})");
  EXPECT_TRUE(both.warnings.empty());
  // The entry is empty because the answer had no details to report, but it still keeps the image's
  // place in the list.
  EXPECT_EQ(to_json_text(both.provider_metadata->find("openai")->at("images")), R"([{}])");
}

namespace {

// The parts of a form as "name=value", a file part as "name=filename".
std::vector<std::string> form_fields(const std::string& body) {
  std::vector<std::string> out;
  // Group 1 is the field name, group 3 the file name, group 5 the value up to the first carriage
  // return. A match starts at the leftmost name= and takes the filename with it, so a file part is
  // not counted twice. Being static, the pattern is compiled once.
  static const std::regex kName("name=\"([^\"]*)\"(; filename=\"([^\"]*)\")?\r\n(Content-Type: [^\r]*\r\n)?\r\n([^\r]*)");
  for (std::sregex_iterator it(body.begin(), body.end(), kName), end; it != end; ++it) {
    // A file part is shown by its file name instead of its bytes, which keeps the expected lists
    // readable.
    out.push_back((*it)[1].str() + "=" + ((*it)[3].matched ? (*it)[3].str() : (*it)[5].str()));
  }
  return out;
}

// Relies on all warnings being of the Unsupported kind; std::get throws on another one and fails
// the test.
std::string features_of(const std::vector<core::Warning>& warnings) {
  std::string out;
  for (const auto& w : warnings) out += std::get<core::Warning::Unsupported>(w.value).feature + ";";
  return out;
}

}  // namespace

TEST(OpenAITranscription, AnswerFormatByModelId) {
  // Only the Whisper models take verbose_json; a dated or longer id of a
  // known model is that model; an id nobody knows gets json, which all take.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"whisper-1", "verbose_json"},
      {"whisper-large-v3", "verbose_json"},
      {"gpt-4o-transcribe", "json"},
      {"gpt-4o-mini-transcribe", "json"},
      {"gpt-4o-mini-transcribe-2025-12-15", "json"},
      {"gpt-4o-transcribe-diarize", "json"},
      {"gpt-transcribe", "json"},
      {"whisperx", "json"},
      {"my-own-model", "json"},
  };
  for (const auto& [model, format] : cases) EXPECT_EQ(default_transcription_format(model), format) << model;
}

TEST(OpenAITranscription, FormFieldsPerModelAndOptions) {
  core::TranscriptionCallOptions options;
  options.audio = core::FileData::Base64{"AQID"};
  options.media_type = "audio/mpeg";
  // Builds the request anew from the current options and returns its fields in the order sent, so
  // the tests can use fixed positions: model, file, response_format, then the settings.
  const auto fields = [&](std::string_view model) { return form_fields(openai_transcription_request(model, options).body); };
  EXPECT_EQ(fields("whisper-1"), (std::vector<std::string>{"model=whisper-1", "file=audio.mp3",
                                                           "response_format=verbose_json"}));
  EXPECT_EQ(fields("gpt-4o-transcribe")[2], "response_format=json");
  // Any provider options, even for another provider, ask for temperature 0.
  options.provider_options = core::StringMap<Json>{{"google", Json::object()}};
  EXPECT_EQ(fields("whisper-1").back(), "temperature=0");
  // Two settings have the wrong type: the number inside include is skipped while its neighbours
  // are sent, and the granularities given as a plain string are left out. A temperature from the
  // caller replaces the 0.
  options.provider_options = openai_options(
      R"({"include": ["a", 1, "b"], "prompt": "p", "temperature": 1, "timestampGranularities": "word"})");
  EXPECT_EQ(fields("whisper-1"), (std::vector<std::string>{"model=whisper-1", "file=audio.mp3",
                                                           "response_format=verbose_json", "include[]=a",
                                                           "include[]=b", "prompt=p", "temperature=1"}));
  options.provider_options = openai_options(R"({"temperature": 0.0001})");
  // Small values must be written out in decimals, not as 1e-04.
  EXPECT_EQ(fields("whisper-1").back(), "temperature=0.0001");
  options.media_type = "video/mp4";
  // The media type decides the extension: audio/mpeg gave mp3 above, and video/mp4 gives mp4,
  // still under the base name audio.
  EXPECT_EQ(fields("whisper-1")[1], "file=audio.mp4");

  // The caller's format and the settings the service takes, in its own
  // field names.
  options.provider_options = openai_options(R"({"responseFormat": "diarized_json", "chunkingStrategy": "auto",
      "knownSpeakerNames": ["agent"], "knownSpeakerReferences": ["data:audio/wav;base64,AAAA"],
      "keywords": ["drelvo"], "languages": ["en", "fr"]})");
  const auto diarize = openai_transcription_request("gpt-4o-transcribe-diarize", options);
  EXPECT_EQ(diarize.response_format, "diarized_json");
  // Names change from camel case to snake case, and a list becomes one field per entry with []
  // after the name. The order is the builder's own: languages come before the speaker fields
  // although the options list them last.
  EXPECT_EQ(form_fields(diarize.body),
            (std::vector<std::string>{"model=gpt-4o-transcribe-diarize", "file=audio.mp4",
                                      "response_format=diarized_json", "chunking_strategy=auto", "keywords[]=drelvo",
                                      "languages[]=en", "languages[]=fr", "known_speaker_names[]=agent",
                                      "known_speaker_references[]=data:audio/wav;base64,AAAA", "temperature=0"}));
  EXPECT_TRUE(diarize.warnings.empty());
  options.provider_options = openai_options(
      R"({"chunkingStrategy": {"type": "server_vad", "threshold": 0.5, "prefix_padding_ms": 300, "x": null}})");
  const auto vad = form_fields(openai_transcription_request("gpt-4o-transcribe", options).body);
  // The first three fields are skipped as already checked. An object is flattened into one field
  // per member, with the member's name in brackets; the null member is left out.
  EXPECT_EQ(std::vector<std::string>(vad.begin() + 3, vad.end()),
            (std::vector<std::string>{"chunking_strategy[type]=server_vad", "chunking_strategy[threshold]=0.5",
                                      "chunking_strategy[prefix_padding_ms]=300", "temperature=0"}));
}

TEST(OpenAITranscription, OptionsNotSentAreWarnedAbout) {
  core::TranscriptionCallOptions options;
  options.audio = core::FileData::Base64{"AQID"};
  options.media_type = "audio/wav";
  // A list with one bad entry gives one warning for the whole setting. For the chunking strategy
  // "auto" is a known word and "manual" is not, and an object may hold plain values but no object
  // inside it, as there is no field name for a second level.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"responseFormat": "xml"})", "provider_options.openai.responseFormat;"},
      {R"({"responseFormat": 1, "language": 2})", "provider_options.openai.responseFormat;provider_options.openai.language;"},
      {R"({"include": ["logprobs", 1]})", "provider_options.openai.include;"},
      {R"({"chunkingStrategy": {"type": {"nested": 1}}})", "provider_options.openai.chunkingStrategy;"},
      {R"({"chunkingStrategy": "manual"})", "provider_options.openai.chunkingStrategy;"},
      {R"({"stream": true})", "provider_options.openai.stream;"},
      {"[]", "provider_options.openai;"},
  };
  for (const auto& [given, features] : cases) {
    options.provider_options = openai_options(given);
    const auto request = openai_transcription_request("whisper-1", options);
    EXPECT_EQ(features_of(request.warnings), features) << given;
    // An unusable responseFormat falls back to the format chosen from the model id, so the reader
    // is told a format that matches what was asked for.
    EXPECT_EQ(request.response_format, "verbose_json");
  }
}

TEST(OpenAITranscription, FailuresBeforeSending) {
  core::TranscriptionCallOptions options;
  options.audio = core::FileData::Base64{"AQID"};
  options.media_type = "audio/wav";
  // These ids are refused while the request is being built, before any upload. A suffix after a
  // hyphen counts as the same model.
  for (const char* model : {"gpt-realtime-whisper", "gpt-realtime-whisper-1"}) {
    const auto e = error_of([&] { openai_transcription_request(model, options); });
    EXPECT_EQ(e.kind(), CoreErrorKind::UnsupportedFunctionality);
    EXPECT_EQ(e.text(), std::string("non-streaming transcription with ") + model);
  }
  // Without the hyphen the id is merely unknown and must pass.
  EXPECT_NO_THROW(openai_transcription_request("gpt-realtime-whisperx", options));
  options.audio = core::FileData::Base64{"A"};
  // One character holds only 6 bits and cannot encode a byte, so decoding the audio fails. The
  // search from position 0 checks that the message starts this way.
  EXPECT_EQ(error_of([&] { openai_transcription_request("whisper-1", options); }).text().rfind("invalid base64: ", 0), 0u);
}

TEST(OpenAITranscription, ReadsTheAnswer) {
  // An empty segments list is taken at its word: the words do not stand in for it.
  auto result = openai_transcription_result(R"({"text": "hi", "language": "english", "duration": 2,
      "segments": [], "words": [{"word": "hi", "start": 0, "end": 1}]})");
  EXPECT_EQ(result.text, "hi");
  EXPECT_EQ(result.language, "en");
  EXPECT_EQ(result.duration_in_seconds, 2.0);
  EXPECT_TRUE(result.segments.empty());
  // Here segments is missing altogether, so each word becomes a segment with its own times. The
  // capital in "English" keeps the language name from being recognised, and it is dropped instead
  // of passed on.
  result = openai_transcription_result(R"({"text": "hi", "language": "English", "words": [{"word": "hi", "start": 0, "end": 1}]})");
  EXPECT_EQ(result.language, std::nullopt);
  ASSERT_EQ(result.segments.size(), 1u);
  EXPECT_EQ(result.segments[0].end_second, 1.0);
  EXPECT_EQ(language_code_of("chinese"), "zh");
  // The lookup goes from names to codes only; a code is not accepted as a name.
  EXPECT_EQ(language_code_of("en"), std::nullopt);
  const auto e = error_of([] { openai_transcription_result(R"({"language": "english"})"); });
  EXPECT_EQ(e.kind(), CoreErrorKind::InvalidResponseData);
  // The text is the one field a transcript cannot do without, and the message has to name it.
  EXPECT_NE(e.text().find("missing field `text`"), std::string::npos);
  EXPECT_EQ(error_of([] { openai_transcription_result("{"); }).kind(), CoreErrorKind::JsonParse);
}

TEST(OpenAITranscription, KeepsWordsSpeakersAndUsage) {
  // Both granularities: the segments are the segments, the words stay too.
  const auto both = openai_transcription_result(R"({"text": "hi there", "duration": 1, "language": "english",
      "segments": [{"id": 0, "text": "hi there", "start": 0, "end": 1}],
      "words": [{"word": "hi", "start": 0, "end": 0.4}, {"word": "there", "start": 0.5, "end": 1}],
      "usage": {"type": "duration", "seconds": 1}})", "verbose_json");
  ASSERT_EQ(both.segments.size(), 1u);
  // Word times are read as floating-point numbers and written back that way, so 0 becomes 0.0. The
  // usage object is kept as received, with its 1 unchanged.
  EXPECT_EQ(to_json_text(*both.provider_metadata->find("openai")),
            R"({"words":[{"word":"hi","start":0.0,"end":0.4},{"word":"there","start":0.5,"end":1.0}],)"
            R"("usage":{"type":"duration","seconds":1}})");
  const auto diarized = openai_transcription_result(R"({"task": "transcribe", "text": "a b", "duration": 2,
      "segments": [{"type": "transcript.text.segment", "id": "s0", "speaker": "A", "text": "a", "start": 0, "end": 1},
                   {"type": "transcript.text.segment", "id": "s1", "speaker": "B", "text": "b", "start": 1, "end": 2}],
      "usage": {"type": "tokens", "input_tokens": 5, "output_tokens": 2, "total_tokens": 7}})", "diarized_json");
  EXPECT_EQ(diarized.segments.size(), 2u);
  // One speaker per segment, in the same order, so position i belongs to segment i.
  EXPECT_EQ(to_json_text(diarized.provider_metadata->find("openai")->at("speakers")), R"(["A","B"])");
  // With nothing extra to keep, the metadata is absent and not an empty object.
  EXPECT_FALSE(openai_transcription_result(R"({"text": "x"})").provider_metadata);
  // The text formats are the transcript itself.
  const auto srt = openai_transcription_result("1\n00:00:00,000 --> 00:00:01,000\nhi\n", "srt");
  EXPECT_EQ(srt.text, "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
  EXPECT_EQ(srt.response.body, Json(nullptr));
}

TEST(OpenAIFilesUpload, FormAndResult) {
  core::UploadFileCallOptions options;
  options.data = core::UploadFileData{core::UploadFileData::Text{"héllo"}};
  options.media_type = "text/plain";
  // Changes the shared options on each call, so the settings of the last call remain in place for
  // the code further down.
  const auto body_with = [&](std::string_view settings) {
    options.provider_options = openai_options(settings);
    return openai_upload_form(options).first;
  };
  // A purpose that is no string falls back to assistants, and a missing file name to blob. The
  // text goes out as its UTF-8 bytes.
  const std::string plain = body_with(R"({"purpose": 5})");
  EXPECT_NE(plain.find("name=\"purpose\"\r\n\r\nassistants\r\n"), std::string::npos);
  EXPECT_NE(plain.find("name=\"file\"; filename=\"blob\"\r\nContent-Type: text/plain\r\n\r\nhéllo\r\n"),
            std::string::npos);
  EXPECT_EQ(plain.find("expires_after"), std::string::npos);
  // Only a whole number of seconds that is not negative sets an expiry; a fraction, a negative or
  // a string leaves out both expiry fields.
  for (const char* ignored : {R"({"expiresAfter": 3600.5})", R"({"expiresAfter": -1})", R"({"expiresAfter": "3600"})"}) {
    EXPECT_EQ(body_with(ignored).find("expires_after"), std::string::npos) << ignored;
  }
  const std::string expiring = body_with(R"({"expiresAfter": 3600})");
  // Comparing positions checks the order: anchor, then seconds, then the file.
  EXPECT_LT(expiring.find("name=\"expires_after[anchor]\"\r\n\r\ncreated_at\r\n"),
            expiring.find("name=\"expires_after[seconds]\"\r\n\r\n3600\r\n"));
  EXPECT_LT(expiring.find("expires_after[seconds]"), expiring.find("name=\"file\""));

  options.filename = "a.txt";
  // The answer names no file, so the name from the options is used. The metadata object is there
  // even though it is empty.
  auto result = openai_upload_result(R"({"id": "file-1"})", options);
  EXPECT_EQ(*result.provider_reference.find("openai"), "file-1");
  EXPECT_EQ(result.filename, "a.txt");
  EXPECT_EQ(to_json_text(*result.provider_metadata->find("openai")), "{}");
  // Unlike the token count of an embedding answer, a negative size makes the whole answer invalid.
  EXPECT_EQ(error_of([&] { openai_upload_result(R"({"id": "f", "bytes": -1})", options); }).kind(),
            CoreErrorKind::InvalidResponseData);
  EXPECT_NE(error_of([&] { openai_upload_result(R"({"bytes": 1})", options); }).text().find("missing field `id`"),
            std::string::npos);
}

TEST(OpenAIFilesUpload, PartHeadersCannotBeInjected) {
  core::UploadFileCallOptions options;
  options.data = core::UploadFileData{core::UploadFileData::Text{"x"}};
  options.media_type = "text/plain";
  // The file name stands inside quotes in a part header, where a quote would end it early and a
  // line break would start a new header line. Such names are refused, not escaped.
  for (const char* name : {"a\"b", "a\r\nb", "a\nb", "a\0b"}) {
    // strlen stops at the zero byte, so "a\0b" measures 1 and its true length of 3 is put back by
    // hand. The other names are longer than 1 and keep their measured length.
    options.filename = std::string(name, std::strlen(name) == 1 ? 3 : std::strlen(name));
    EXPECT_EQ(error_of([&] { openai_upload_form(options); }).kind(), CoreErrorKind::InvalidArgument);
  }
  options.filename = "ok";
  // The media type is written into a header line too, so the same rule holds for it even with a
  // good file name.
  options.media_type = "text/plain\r\nX: 1";
  EXPECT_EQ(error_of([&] { openai_upload_form(options); }).kind(), CoreErrorKind::InvalidArgument);
}
