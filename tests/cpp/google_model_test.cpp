/*
 * Tests text generation through the Gemini API and through Vertex AI, which share a request body
 * and an answer format but differ in URL, authentication, timestamp and metadata key. Helpers
 * build a model of either kind against a local server that gives a canned answer, and turn result
 * items into text lines so that a whole answer can be compared at once. The tests then check what
 * the server received and what the model read back. Refusals are split by moment: bad ids and base
 * URLs fail when the model is created, too deep schemas when a call starts, and bad answers after
 * the reply.
 */
#include "providers/google/model.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/vertex/model.hpp"
#include "support/anthropic_support.hpp"
#include "support/chat_support.hpp"
#include "support/generated_ids.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using core::Json;
using core::parse_json_value;
using core::to_json_text;
namespace google = providers::google;
namespace vertex = providers::vertex;

namespace {

// A fixed date, so that tests can tell whether a result takes its timestamp from the Date header:
// the Vertex model does, the Gemini model leaves it unset.
constexpr const char* kDate = "Wed, 16 Dec 2026 10:00:00 GMT";

// Text, a thought with its signature, a function call without id, inline
// image data, grounding, usage with cached and thinking tokens.
constexpr const char* kGoogleAnswer = R"({
  "candidates": [{
    "content": {"role": "model", "parts": [
      {"text": "plan", "thought": true, "thoughtSignature": "sig-t"},
      {"text": "Hello"},
      {"functionCall": {"name": "weather", "args": {"city": "Paris"}}, "thoughtSignature": "sig-f"},
      {"inlineData": {"mimeType": "image/png", "data": "aGk="}}
    ]},
    "finishReason": "STOP",
    "safetyRatings": [{"category": "HARM_CATEGORY_HATE_SPEECH", "probability": "NEGLIGIBLE"}],
    "groundingMetadata": {"groundingChunks": [{"web": {"uri": "https://a.example", "title": "A"}}]}
  }, {"content": {"parts": [{"text": "second candidate"}]}}],
  "usageMetadata": {"promptTokenCount": 10, "candidatesTokenCount": 5, "thoughtsTokenCount": 3,
                    "cachedContentTokenCount": 4, "totalTokenCount": 18},
  "modelVersion": "gemini-2.5-flash-001",
  "responseId": "resp-1"
})";

// Gives the same answer to every request whatever its path, so one server can stand behind both
// kinds of model. The lambda holds its own copy of the body, because it runs after this function
// has returned.
test::Handler google_answer(int status, std::string body) {
  return [status, body](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(status, {{"Content-Type", "application/json"}, {"Date", kDate}}, body);
  };
}

// The base URL ends in a slash on purpose; the targets checked below have a single slash before
// "models". Retries are off, so each call sends at most one request and an error comes back at
// once.
std::shared_ptr<core::LanguageModelV4> gemini_at(const test::HttpTestServer& server, std::string model_id = "gemini-2.5-flash") {
  auto settings = google::google_settings_with_base_url(google::google_settings_new("key-1"), server.url("/v1beta/"));
  settings.retry.max_retries = 0;
  return google::new_google_language_model(settings, std::move(model_id));
}

// Has the shape of a real Vertex base URL, ending in "publishers/google", because resource names
// are resolved by replacing parts of it.
std::string vertex_base(const test::HttpTestServer& server) {
  return server.url("/v1beta1/projects/p/locations/us-central1/publishers/google");
}

std::shared_ptr<core::LanguageModelV4> vertex_at(const test::HttpTestServer& server, std::string model_id) {
  auto settings = vertex::vertex_settings_with_base_url(vertex::vertex_settings_new("ya29.tok", "p", "us-central1"),
                                                        vertex_base(server));
  settings.retry.max_retries = 0;
  return vertex::new_vertex_model(settings, std::move(model_id));
}

// Renders one item as a line that starts with its kind. Metadata follows as JSON where it is set,
// except for sources and unlisted kinds, so its absence is also visible to the comparisons. A tool
// call without a thought signature shows "sig=-".
std::string item_line(const core::OutputContent& item) {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        // This stands outside the if constexpr chain, so it is compiled for every alternative of
        // the variant: each of them must have a provider_metadata member.
        const std::string meta = k.provider_metadata ? " " + to_json_text(*k.provider_metadata) : "";
        if constexpr (std::is_same_v<K, core::OutputContent::Text>) return "text " + k.text + meta;
        else if constexpr (std::is_same_v<K, core::OutputContent::Reasoning>) return "reasoning " + k.text + meta;
        else if constexpr (std::is_same_v<K, core::OutputContent::ToolCall>)
          return "call [" + k.tool_call_id + "] " + k.tool_name + " " + to_json_text(k.input) + " sig=" +
                 k.thought_signature.value_or("-") + meta;
        else if constexpr (std::is_same_v<K, core::OutputContent::File>) return "file " + k.media_type + meta;
        else if constexpr (std::is_same_v<K, core::OutputContent::Source>) return "source " + k.id + " " + k.url.value_or("-");
        else return "other";
      },
      item.value);
}

std::vector<std::string> item_lines(const core::GenerateResult& result) {
  std::vector<std::string> out;
  for (const auto& item : result.content) out.push_back(item_line(item));
  return out;
}

// Sets one value for each of the five top-level parts of the request body: system text, user text,
// sampling settings, a tool and a tool choice. Tests that add tools rely on tools being set here.
core::CallOptions full_call() {
  core::CallOptions o;
  o.prompt = test::prompt_of(
      R"([{"role":"system","content":[{"type":"text","text":"Be brief."}]},{"role":"user","content":[{"type":"text","text":"Weather?"}]}])");
  o.temperature = 0.5;
  o.max_output_tokens = 100;
  o.tools = test::tools_of(
      R"([{"type":"function","name":"weather","description":"Weather of a city","input_schema":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"],"additionalProperties":false}}])");
  o.tool_choice = core::ToolChoice{core::ToolChoice::Kind::Required, ""};
  return o;
}

// The usage as it appears in provider metadata: counts from the canned answer first, then null for
// fields the answer lacks. It is compared as text, so the order of the keys matters.
constexpr const char* kUsageJson =
    R"({"promptTokenCount":10,"candidatesTokenCount":5,"totalTokenCount":18,"cachedContentTokenCount":4,"thoughtsTokenCount":3,"trafficType":null,"serviceTier":null,"promptTokensDetails":null,"candidatesTokensDetails":null})";

}  // namespace

TEST(GeminiModel, GenerateSendsTheBodyAndReadsTheAnswer) {
  test::HttpTestServer server(google_answer(200, kGoogleAnswer));
  const auto result = transport::block_on(gemini_at(server)->do_generate(full_call()));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(request.header("x-goog-api-key"), "key-1");
  // An absent header reads as an empty string here; the Gemini API gets its key in its own header
  // and no bearer token.
  EXPECT_EQ(request.header("authorization"), "");
  EXPECT_EQ(request.header("content-type"), "application/json");
  const Json sent = parse_json_value(request.body);
  EXPECT_EQ(to_json_text(sent["contents"]), R"([{"role":"user","parts":[{"text":"Weather?"}]}])");
  EXPECT_EQ(to_json_text(sent["systemInstruction"]), R"({"parts":[{"text":"Be brief."}]})");
  EXPECT_EQ(to_json_text(sent["generationConfig"]), R"({"maxOutputTokens":100,"temperature":0.5})");
  // The schema is converted, not copied: additionalProperties is gone from the parameters, while
  // required, type and properties remain.
  EXPECT_EQ(to_json_text(sent["tools"]),
            R"([{"functionDeclarations":[{"name":"weather","parameters":{"required":["city"],"type":"object","properties":{"city":{"type":"string"}}},"description":"Weather of a city"}]}])");
  // The choice "Required" is expressed as the mode "ANY".
  EXPECT_EQ(to_json_text(sent["toolConfig"]), R"({"functionCallingConfig":{"mode":"ANY"}})");
  // The five members checked above must be the whole body, so a stray extra field fails here.
  EXPECT_EQ(sent.size(), 5u);
  EXPECT_EQ(*result.request_body.text(), to_json_text(sent));

  // The function call came without an id, so the model generates one that changes between runs;
  // with_ids_named replaces it by <id1>. The text of the second candidate must not appear, as the
  // first one alone is read.
  EXPECT_EQ(test::with_ids_named(item_lines(result), test::kGeminiCallId),
            (std::vector<std::string>{R"(reasoning plan {"google":{"thoughtSignature":"sig-t"}})", "text Hello",
                                      R"(call [<id1>] weather {"city":"Paris"} sig=sig-f {"google":{"thoughtSignature":"sig-f"}})",
                                      "file image/png", "source 0 https://a.example"}));
  // The service said STOP, but the answer holds a function call, so the unified reason becomes
  // ToolCalls while the raw one keeps the service's word.
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::ToolCalls);
  EXPECT_EQ(result.finish_reason.raw, "STOP");
  EXPECT_EQ(result.usage.input_tokens.total, 10u);
  // The prompt count includes the cached tokens: 10 - 4 = 6.
  EXPECT_EQ(result.usage.input_tokens.no_cache, 6u);
  EXPECT_EQ(result.usage.input_tokens.cache_read, 4u);
  // Thinking tokens count as output: 5 + 3 = 8.
  EXPECT_EQ(result.usage.output_tokens.total, 8u);
  EXPECT_EQ(to_json_text(*result.provider_metadata),
            R"({"google":{"promptFeedback":null,"groundingMetadata":{"groundingChunks":[{"web":{"uri":"https://a.example","title":"A"}}]},"urlContextMetadata":null,"safetyRatings":[{"category":"HARM_CATEGORY_HATE_SPEECH","probability":"NEGLIGIBLE"}],"usageMetadata":)" +
                std::string(kUsageJson) + R"(,"finishMessage":null}})");
  EXPECT_EQ(result.response.id, "resp-1");
  EXPECT_EQ(result.response.model_id, "gemini-2.5-flash-001");
  // The Date header was received, as the check below shows, but this model does not use it as the
  // timestamp.
  EXPECT_FALSE(result.response.timestamp);
  // ASSERT ends the test here if there are no headers, before the next line dereferences them.
  ASSERT_TRUE(result.response_headers);
  EXPECT_EQ(*result.response_headers->find("date"), kDate);
}

TEST(GeminiModel, ModelPathsAndHeaders) {
  test::HttpTestServer server(google_answer(200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"));
  // An id without a slash gets the "models/" prefix, and one with a slash is taken as a path
  // already. Reserved characters are encoded, including the colon, so the id
  // "a:streamGenerateContent" cannot change which method is called.
  const struct {
    const char* model_id;
    const char* target;
  } cases[] = {
      {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
      {"tunedModels/my-model", "/v1beta/tunedModels/my-model:generateContent"},
      {"gemini x?alt=json#y", "/v1beta/models/gemini%20x%3Falt%3Djson%23y:generateContent"},
      {"a:streamGenerateContent", "/v1beta/models/a%3AstreamGenerateContent:generateContent"},
  };
  for (const auto& c : cases) {
    const auto result = transport::block_on(gemini_at(server, c.model_id)->do_generate(test::user_says("hi")));
    EXPECT_EQ(server.requests().back().target, c.target) << c.model_id;
    // The answer has no finishReason, which reads as Other and not as a normal stop.
    EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Other);
  }
  // Creating the model is enough to fail, no call is made. The ids are empty, hold a "." or ".."
  // segment, or have an empty segment in the middle or at the end.
  for (const char* bad : {"", "models/../x", "a//b", ".", "x/"}) {
    const auto error = test::error_of([&] { gemini_at(server, bad); });
    EXPECT_EQ(error.kind(), core::CoreErrorKind::InvalidArgument) << bad;
  }

  auto options = test::user_says("hi");
  // The two spellings are separate entries in the map, so both reach the code that merges headers.
  options.headers = core::StringMap<std::string>{{"x-goog-api-key", "call-key"}, {"X-Goog-Api-Key", "other"}};
  transport::block_on(gemini_at(server)->do_generate(options));
  // Names in any case name one header: the call's last spelling replaces the key's.
  EXPECT_EQ(server.requests().back().header_count("x-goog-api-key"), 1u);
  EXPECT_EQ(server.requests().back().header("x-goog-api-key"), "other");

  // Just the target matters: streaming uses another method and asks for server-sent events. The
  // canned answer is not an event stream, and the stream is never read.
  const auto stream = transport::block_on(gemini_at(server)->do_stream(test::user_says("hi")));
  EXPECT_EQ(server.requests().back().target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
}

TEST(GeminiModel, Errors) {
  // An empty text is found in any message, so those cases check the kind alone. Malformed JSON and
  // an HTML page both arrive with status 200 but differ in kind: the page is reported as an API
  // error, the broken JSON as a parse error.
  const struct {
    const char* name;
    int status;
    const char* body;
    core::CoreErrorKind kind;
    const char* text;
  } cases[] = {
      {"error body", 400,
       R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
       core::CoreErrorKind::ApiCall, "API key not valid"},
      {"no candidates", 200, R"({"candidates":[],"responseId":"r"})", core::CoreErrorKind::InvalidResponseData,
       "no candidates in response"},
      {"candidates missing", 200, R"({"usageMetadata":{}})", core::CoreErrorKind::InvalidResponseData,
       "no candidates in response"},
      {"candidates null", 200, R"({"candidates":null})", core::CoreErrorKind::InvalidResponseData, ""},
      {"not JSON", 200, "{oops", core::CoreErrorKind::JsonParse, ""},
      {"HTML page", 200, "<html>", core::CoreErrorKind::ApiCall, "HTML page"},
  };
  for (const auto& c : cases) {
    test::HttpTestServer server(google_answer(c.status, c.body));
    const auto error = test::error_of([&] { transport::block_on(gemini_at(server)->do_generate(test::user_says("hi"))); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_NE(error.display().find(c.text), std::string::npos) << c.name << ": " << error.display();
    if (c.status == 400) {
      EXPECT_EQ(error.api()->provider_code, "INVALID_ARGUMENT");
      // A stream reports a refused request when it is started, before there is anything to read.
      EXPECT_THROW(transport::block_on(gemini_at(server)->do_stream(test::user_says("hi"))), core::CoreError);
    }
  }
}

// Caller JSON nested past the limit is refused before anything is sent.
TEST(GeminiModel, DeepSchemaRefused) {
  test::HttpTestServer server(google_answer(200, kGoogleAnswer));
  Json schema = Json{{"type", "string"}};
  // Each pass adds two objects, the schema and its "properties", so 200 passes put the leaf inside
  // 400 nested objects.
  for (int i = 0; i < 200; ++i) schema = Json{{"type", "object"}, {"properties", Json{{"a", std::move(schema)}}}};
  auto options = test::user_says("hi");
  // The tool is parsed with an empty schema and the deep one is put in afterwards, so the refusal
  // must come from the model call and not from parsing the tools.
  options.tools = test::tools_of(R"([{"type":"function","name":"f","input_schema":{}}])");
  std::get<core::FunctionTool>(options.tools->front().value).input_schema = std::move(schema);
  for (const auto& model : {gemini_at(server), vertex_at(server, "gemini-2.5-flash")}) {
    EXPECT_EQ(test::error_of([&] { transport::block_on(model->do_generate(options)); }).kind(),
              core::CoreErrorKind::InvalidArgument);
    EXPECT_EQ(test::error_of([&] { transport::block_on(model->do_stream(options)); }).kind(),
              core::CoreErrorKind::InvalidArgument);
  }
  // Four calls were refused, two models with two methods each, and none reached the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(VertexModel, UrlFormsAndBearerToken) {
  test::HttpTestServer server(google_answer(200, kGoogleAnswer));
  const std::string base = "/v1beta1/projects/p/locations/us-central1";
  // A plain name goes under the base's "publishers/google". A name starting with "publishers/"
  // replaces that part, "endpoints/123" sits directly under the location, and a full "projects/"
  // name replaces everything after the version. The word "endpoints" without a slash is an
  // ordinary model name.
  const struct {
    const char* model_id;
    std::string target;
  } cases[] = {
      {"gemini-2.5-pro", base + "/publishers/google/models/gemini-2.5-pro:generateContent"},
      // Resource names resolve as the service resolves them.
      {"publishers/google/models/gemini-2.5-pro", base + "/publishers/google/models/gemini-2.5-pro:generateContent"},
      {"publishers/meta/models/llama", base + "/publishers/meta/models/llama:generateContent"},
      {"projects/q/locations/europe-west4/publishers/google/models/m",
       "/v1beta1/projects/q/locations/europe-west4/publishers/google/models/m:generateContent"},
      {"projects/p/locations/us-central1/endpoints/9", base + "/endpoints/9:generateContent"},
      {"endpoints/123", base + "/endpoints/123:generateContent"},
      {"endpoints", base + "/publishers/google/models/endpoints:generateContent"},
      {"m?x=1", base + "/publishers/google/models/m%3Fx%3D1:generateContent"},
  };
  for (const auto& c : cases) {
    transport::block_on(vertex_at(server, c.model_id)->do_generate(test::user_says("hi")));
    EXPECT_EQ(server.requests().back().target, c.target) << c.model_id;
  }
  // The last request of the loop stands for them all: the token travels as a bearer header and no
  // API key header is sent.
  const auto request = server.requests().back();
  EXPECT_EQ(request.header("authorization"), "Bearer ya29.tok");
  EXPECT_EQ(request.header_count("x-goog-api-key"), 0u);

  EXPECT_EQ(vertex::vertex_model_url("http://h/v1/publishers/google/", "endpoints/1"),
            "http://h/v1/publishers/google//endpoints/1");
  // This base has no publisher part to replace, so the name is simply appended.
  EXPECT_EQ(vertex::vertex_model_url("http://h/v1", "endpoints/1"), "http://h/v1/endpoints/1");
  // A base URL of another shape is kept whole for a full name.
  EXPECT_EQ(vertex::vertex_model_url("http://h/proxy", "projects/p/locations/l/endpoints/1"),
            "http://h/proxy/projects/p/locations/l/endpoints/1");
}

TEST(VertexModel, GenerateReadsAsTheGeminiApi) {
  test::HttpTestServer server(google_answer(200, kGoogleAnswer));
  auto options = full_call();
  // The provider tool beside the function tool makes the conversion warn. Without a warning the
  // comparison of the two warning lists would prove nothing, which is why the Gemini list is first
  // checked not to be empty.
  options.tools->push_back(test::tools_of(R"([{"type":"provider","id":"google.google_search","name":"s","args":{}}])").at(0));
  const auto gemini = transport::block_on(gemini_at(server)->do_generate(options));
  const auto result = transport::block_on(vertex_at(server, "gemini-2.5-flash")->do_generate(options));

  EXPECT_FALSE(gemini.warnings.empty());
  // The conversion's warnings reach a Vertex AI result too.
  EXPECT_EQ(test::warning_lines(result.warnings), test::warning_lines(gemini.warnings));
  // The same options must give the same body text on both services.
  EXPECT_EQ(*result.request_body.text(), *gemini.request_body.text());
  // The answer reads as on the Gemini API.
  EXPECT_EQ(test::with_ids_named(item_lines(result), test::kGeminiCallId),
            test::with_ids_named(item_lines(gemini), test::kGeminiCallId));
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::ToolCalls);
  EXPECT_EQ(result.response.id, "resp-1");
  EXPECT_EQ(result.response.model_id, "gemini-2.5-flash-001");
  // Unlike the Gemini model, this one reports the Date header as its timestamp.
  EXPECT_EQ(result.response.timestamp, kDate);
  const Json& meta = (*result.provider_metadata)["googleVertex"];
  EXPECT_EQ(to_json_text(meta["usageMetadata"]), kUsageJson);
  // "googleVertex" is the one key; the "google" key that the Gemini model uses must not appear
  // beside it.
  EXPECT_EQ(result.provider_metadata->size(), 1u);
}

TEST(VertexModel, CreationRefusals) {
  auto settings = vertex::vertex_settings_new("tok", "p", "global");
  EXPECT_EQ(vertex::new_vertex_model(settings, "endpoints/123")->model_id(), "endpoints/123");
  // The same endpoint id was accepted just above with a bearer token. The settings keep the API
  // key for the rest of the test, so the later checks run in that mode.
  settings.auth.kind = vertex::VertexAuth::Kind::ApiKey;
  const auto express = test::error_of([&] { vertex::new_vertex_model(settings, "endpoints/123"); });
  EXPECT_EQ(express.kind(), core::CoreErrorKind::InvalidArgument);
  EXPECT_EQ(express.text(),
            "Google Vertex tuned models do not support Express Mode API keys. Use standard Google Cloud credentials instead.");
  // This id names its project and does not begin with "endpoints/", so the refusal does not apply.
  EXPECT_NO_THROW(vertex::new_vertex_model(settings, "projects/p/endpoints/123"));
  for (const char* bad : {"", "../x", "models/./m", "a//b"})
    EXPECT_EQ(test::error_of([&] { vertex::new_vertex_model(settings, bad); }).kind(),
              core::CoreErrorKind::InvalidArgument)
        << bad;
  // The base URL is checked at creation too, before a call could use it.
  EXPECT_THROW(vertex::new_vertex_model(vertex::vertex_settings_with_base_url(settings, "not a url"), "m"), core::CoreError);
}

TEST(GoogleModels, Describe) {
  const auto gemini = google::new_google_language_model(google::google_settings_new("secret"), "Models/Gemini-X");
  EXPECT_EQ(gemini->provider(), "google.generative-ai");
  // The id keeps its upper case letters; it is not normalized.
  EXPECT_EQ(gemini->model_id(), "Models/Gemini-X");
  const auto g = gemini->describe();
  EXPECT_EQ(g.base_url, "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(g.api_key_source, "explicit");
  // Both fields must be empty: the condition is true as soon as one of them is set.
  EXPECT_FALSE(g.profile || g.provider_options);
  EXPECT_EQ(g, gemini->describe());

  auto settings = vertex::vertex_settings_new("secret", "p", "us");
  const auto v = vertex::new_vertex_model(settings, "endpoints/9");
  EXPECT_EQ(v->provider(), "google.vertex");
  const auto record = v->describe();
  EXPECT_EQ(record.base_url, settings.base_url);  // never shortened
  // The record states the kind of authentication but not the token; comparing the whole text would
  // expose an extra member.
  EXPECT_EQ(to_json_text(*record.provider_options), R"({"auth_kind":"bearer_token"})");
}

// A blocked prompt gets no candidates; the answer says so by its finish.
TEST(GoogleModels, BlockedPromptFinishesWithTheReason) {
  // There is no "candidates" member at all, which is an error in the cases above. Here the
  // blockReason makes it a valid, empty answer with a content filter finish and the usage still
  // counted.
  test::HttpTestServer server(google_answer(200, R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"},"usageMetadata":{"promptTokenCount":4}})"));
  for (const auto& model : {gemini_at(server), vertex_at(server, "gemini-2.5-flash")}) {
    const auto result = transport::block_on(model->do_generate(test::user_says("hi")));
    EXPECT_TRUE(result.content.empty());
    EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::ContentFilter);
    EXPECT_EQ(result.finish_reason.raw, "PROHIBITED_CONTENT");
    EXPECT_EQ(result.usage.input_tokens.total, 4u);
    // The metadata key differs between the two models, so the first entry is taken instead of a
    // lookup by name.
    EXPECT_EQ(to_json_text(result.provider_metadata->begin()->at("promptFeedback")), R"({"blockReason":"PROHIBITED_CONTENT"})");
  }
}
