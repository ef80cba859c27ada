/*
 * Sends prepared server-sent events from a local HTTP server through the Gemini API and Vertex AI
 * models and compares the parts that come out, each rendered as one line of text. Chunks go
 * through google_stream_of, which frames them, lets stream_body_of build the host's model and
 * drain its stream, and then puts fixed names in place of generated ids; expect_gemini_parts
 * compares the lines. The chunk lists are shared between tests, so a change to one affects both
 * the exact Gemini expectations and the comparison of the two hosts. Tests that need a typed error
 * or part run their own server and skip the text form.
 */
#include "providers/google/stream.hpp"

#include <gtest/gtest.h>

#include "providers/google/model.hpp"
#include "providers/vertex/model.hpp"
#include "support/chat_support.hpp"
#include "support/generated_ids.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using providers::google::GeminiHost;

namespace {

// Sent as the Date header by stream_body_of and looked for, character by character, in the
// ResponseMetadata line of the Vertex stream.
constexpr const char* kGoogleStreamDate = "Wed, 16 Dec 2026 10:00:00 GMT";

// The parts of a stream whose events carry `chunks`, read by the model of `host`.
std::vector<std::string> stream_body_of(GeminiHost host, const std::string& body) {
  // Declared before the model and the result, so it is destroyed after them and is still there
  // while the stream is drained. The handler keeps its own copy of the body and ignores the
  // request, so paths and credentials are not checked here.
  test::HttpTestServer server([body](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}, {"Date", kGoogleStreamDate}}, body);
  });
  std::shared_ptr<core::LanguageModelV4> model;
  if (host == GeminiHost::GeminiApi) {
    auto settings = providers::google::google_settings_with_base_url(providers::google::google_settings_new("k"),
                                                                     server.url("/v1beta"));
    // Without retries, a failing answer surfaces at once instead of being requested again.
    settings.retry.max_retries = 0;
    model = providers::google::new_google_language_model(settings, "gemini-2.5-flash");
  } else {
    auto settings = providers::vertex::vertex_settings_with_base_url(
        providers::vertex::vertex_settings_new("tok", "p", "us-central1"),
        server.url("/v1beta1/projects/p/locations/us-central1/publishers/google"));
    settings.retry.max_retries = 0;
    model = providers::vertex::new_vertex_model(settings, "gemini-2.5-flash");
  }
  // An error thrown while opening the stream leaves through block_on; a fault found later arrives
  // as an "Error" line in the drained parts.
  auto result = transport::block_on(model->do_stream(test::user_says("hi")));
  return test::drain(result);
}

// Generated ids differ from run to run, so expectations use <id1>, <id2> and so on. An id the
// service sent, such as "own" in kFunctionCalls, stays as it is.
std::vector<std::string> google_stream_of(GeminiHost host, const std::vector<std::string>& chunks) {
  return test::with_ids_named(stream_body_of(host, test::sse_body(chunks)), test::kGeminiCallId);
}

// An expected line ending in "*" matches any line with that beginning.
void expect_gemini_parts(const std::vector<std::string>& expected, const std::vector<std::string>& got, const char* name) {
  // The loop below indexes both lists with the same i, so a difference in length has to stop here.
  // The assertion leaves this helper but not the calling test, whose later comparisons still run.
  ASSERT_EQ(got.size(), expected.size()) << name << ": " << testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string& e = expected[i];
    // The empty check guards back(). For "Error *" the first six characters, "Error ", are
    // compared; a shorter line yields a shorter substring and fails without going out of range.
    if (!e.empty() && e.back() == '*')
      EXPECT_EQ(got[i].substr(0, e.size() - 1), e.substr(0, e.size() - 1)) << name << " part " << i;
    else
      EXPECT_EQ(got[i], e) << name << " part " << i;
  }
}

// A signed thought, then text split over two chunks. The last chunk also holds an empty text whose
// signature must not get lost, the finish reason and the usage.
const std::vector<std::string> kThoughtsAndText = {
    R"({"candidates":[{"content":{"parts":[{"text":"think","thought":true,"thoughtSignature":"sig1"}],"role":"model"}}],"responseId":"r1","modelVersion":"gemini-2.5"})",
    R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
    R"({"candidates":[{"content":{"parts":[{"text":"","thoughtSignature":"sig2"},{"text":"lo"}]},"finishReason":"STOP","safetyRatings":[{"category":"C","probability":"NEGLIGIBLE"}]}],"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"thoughtsTokenCount":3,"cachedContentTokenCount":4}})",
};

// Counts the chunk leaves out appear as null, and the order is the serializer's: the cached count
// precedes the thoughts count here, while the chunk sends them the other way round.
constexpr const char* kGoogleStreamUsage =
    R"({"promptTokenCount":10,"candidatesTokenCount":5,"totalTokenCount":null,"cachedContentTokenCount":4,"thoughtsTokenCount":3,"trafficType":null,"serviceTier":null,"promptTokensDetails":null,"candidatesTokensDetails":null})";

const std::vector<std::string> kToolsAndSources = {
    R"({"responseId":"r","candidates":[{"content":{"parts":[)"
    R"({"executableCode":{"language":"PYTHON","code":"x = 1"}},)"
    R"({"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1\n"}},)"
    R"({"codeExecutionResult":{"outcome":"OUTCOME_OK"}},)"
    R"({"executableCode":{"code":""}},)"
    R"({"toolCall":{"toolType":"GOOGLE_SEARCH","args":{"q":"z"}}},)"
    R"({"toolResponse":{"toolType":"GOOGLE_SEARCH","id":"ignored","response":{"ok":true}}},)"
    R"({"text":"see"},)"
    R"({"inlineData":{"mimeType":"image/png","data":"aGk="},"thoughtSignature":"img"},)"
    R"({"inlineData":{"data":"aGk="}}]},)"
    R"("groundingMetadata":{"groundingChunks":[{"web":{"uri":"https://a.example","title":"A"}},{"retrievedContext":{"uri":"gs://doc","title":"D"}}]}}]})",
    R"({"candidates":[{"groundingMetadata":{"groundingChunks":[{"web":{"uri":"https://a.example","title":"A"}},{"web":{"uri":"https://b.example"}}]},"finishReason":"SAFETY","finishMessage":"blocked"}],"promptFeedback":{"blockReason":"SAFETY"}})",
};

constexpr const char* kToolsMetadata =
    R"({"promptFeedback":{"blockReason":"SAFETY"},"groundingMetadata":{"groundingChunks":[{"web":{"uri":"https://a.example","title":"A"}},{"web":{"uri":"https://b.example"}}]},"urlContextMetadata":null,"safetyRatings":null,"usageMetadata":null,"finishMessage":"blocked"})";

// Covers a call without an id, a call with its own id but no arguments, and a null call. The last
// is still reported, with an empty name and "{}" as input.
const std::vector<std::string> kFunctionCalls = {
    R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{"name":"f","args":{"x":1}},"thoughtSignature":"s"},{"functionCall":{"id":"own","name":"g"}},{"functionCall":null},{"thought":true,"text":"t"}]}}]})",
    R"({"candidates":[{"finishReason":"STOP"}]})",
};

// Members with no value are written as null, not left out, so the six names are present even when
// the stream brought none of them.
constexpr const char* kNothingSeen =
    R"({"promptFeedback":null,"groundingMetadata":null,"urlContextMetadata":null,"safetyRatings":null,"usageMetadata":null,"finishMessage":null})";

// The metadata of the parts the service ran, on both hosts.
constexpr const char* kCode = R"({"google":{"codeExecution":true}})";
// The code execution in kToolsAndSources takes the first generated id, so the search gets <id2>.
// Putting another call without an id before it would change this text.
constexpr const char* kSearch = R"({"google":{"serverToolCallId":"<id2>","serverToolType":"GOOGLE_SEARCH"}})";

// The argument is inserted unescaped, so it must already be valid JSON.
std::string google_json(const std::string& inner) { return R"({"google":)" + inner + "}"; }

}  // namespace

TEST(GeminiStreamReader, GeminiApiParts) {
  // The thought's signature is on both the start and the delta of its block, and the empty text
  // still gives a delta because it carries "sig2". Output tokens are candidates plus thoughts, 5 +
  // 3 = 8.
  expect_gemini_parts({"StreamStart warnings=0", "ResponseMetadata r1 - gemini-2.5",
                R"(ReasoningStart 0 {"google":{"thoughtSignature":"sig1"}})",
                R"(ReasoningDelta 0 "think" {"google":{"thoughtSignature":"sig1"}})", "ReasoningEnd 0", "TextStart 1",
                R"(TextDelta 1 "Hel")", R"(TextDelta 1 "" {"google":{"thoughtSignature":"sig2"}})",
                R"(TextDelta 1 "lo")", "TextEnd 1",
                "Finish stop/STOP in=10 out=8 " +
                    google_json(R"({"promptFeedback":null,"groundingMetadata":null,"urlContextMetadata":null,"safetyRatings":[{"category":"C","probability":"NEGLIGIBLE"}],"usageMetadata":)" +
                           std::string(kGoogleStreamUsage) + R"(,"finishMessage":null})")},
               google_stream_of(GeminiHost::GeminiApi, kThoughtsAndText), "thoughts and text");

  // Tool calls do not close the open text: "TextEnd 0" comes when the thought begins. A signature
  // on a call goes on the ToolCall line, not on its input lines. The service says STOP, yet the
  // finish is "tool-calls" because the stream held calls for the caller to run.
  expect_gemini_parts({"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "ToolInputStart <id1> f",
                R"(ToolInputDelta <id1> "{\"x\":1}")", "ToolInputEnd <id1>",
                R"(ToolCall <id1> f {"x":1} sig=s {"google":{"thoughtSignature":"s"}})", "ToolInputStart own g",
                R"(ToolInputDelta own "{}")", "ToolInputEnd own", "ToolCall own g {}", "ToolInputStart <id2> ",
                R"(ToolInputDelta <id2> "{}")", "ToolInputEnd <id2>", "ToolCall <id2>  {}", "TextEnd 0",
                "ReasoningStart 4", R"(ReasoningDelta 4 "t")", "ReasoningEnd 4",
                "Finish tool-calls/STOP in=- out=- " + google_json(kNothingSeen)},
               google_stream_of(GeminiHost::GeminiApi, kFunctionCalls), "function calls");

  // Sources come before the content of their chunk, although the JSON puts the grounding metadata
  // after it. A file closes the open text, unlike a function call. The File line's 4 is the length
  // of the base64 text "aGk=", not of the decoded bytes.
  expect_gemini_parts({"StreamStart warnings=0", "ResponseMetadata r - -", "Source 0 https://a.example A",
                std::string(R"(ToolCall <id1> code_execution {"language":"PYTHON","code":"x = 1"} )") + kCode,
                std::string(R"(ToolResult <id1> code_execution {"outcome":"OUTCOME_OK","output":"1\n"} )") + kCode,
                std::string(R"(ToolCall <id2> server:GOOGLE_SEARCH {"q":"z"} )") + kSearch,
                std::string(R"(ToolResult <id2> server:GOOGLE_SEARCH {"ok":true} )") + kSearch, "TextStart 3",
                R"(TextDelta 3 "see")", "TextEnd 3", R"(File image/png 4 base64 {"google":{"thoughtSignature":"img"}})",
                "Source 3 https://b.example -", "Finish content-filter/SAFETY in=- out=- " + google_json(kToolsMetadata)},
               google_stream_of(GeminiHost::GeminiApi, kToolsAndSources), "tools, files and sources");
}

// Vertex AI answers as the Gemini API does; its metadata goes under its own
// key, and the answer's date is the response time.
TEST(GeminiStreamReader, VertexReadsAsTheGeminiApi) {
  // Both hosts get identical chunks, so the Gemini lines checked above serve as the expectation
  // for Vertex.
  for (const auto* chunks : {&kThoughtsAndText, &kToolsAndSources, &kFunctionCalls}) {
    auto gemini = google_stream_of(GeminiHost::GeminiApi, *chunks);
    auto vertex_parts = google_stream_of(GeminiHost::Vertex, *chunks);
    // Besides guarding the index below, this shows that the response date alone does not add a
    // ResponseMetadata part: kFunctionCalls has no response id or model version, and neither host
    // reports one.
    ASSERT_EQ(gemini.size(), vertex_parts.size());
    for (std::size_t i = 0; i < gemini.size(); ++i) {
      // Two kinds of line may differ between hosts. The rest must be equal, so metadata on single
      // parts, such as a thought signature, stays under "google" on Vertex too; the key of its own
      // is for the Finish part.
      if (gemini[i].rfind("ResponseMetadata", 0) == 0) {
        EXPECT_NE(vertex_parts[i].find(kGoogleStreamDate), std::string::npos) << vertex_parts[i];
      } else if (gemini[i].rfind("Finish", 0) == 0) {
        EXPECT_NE(vertex_parts[i].find(R"({"googleVertex":)"), std::string::npos) << vertex_parts[i];
      } else {
        EXPECT_EQ(vertex_parts[i], gemini[i]);
      }
    }
  }
}

TEST(GeminiStreamReader, FaultsEndTheStreamWithAnError) {
  // Has a finish reason and usage, to show that neither survives a later fault: the final line is
  // still "error/-" with no counts.
  const std::string text = R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1}})";
  // Has no finish reason, so the text block is still open when the next chunk fails.
  const std::string open_text = R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})";
  // An open block is closed after the error, hence "Error" before "TextEnd 0"; in the first case
  // the finish reason had already closed it, which reverses the two. Chunks after the fault are
  // ignored, as the unread MAX_TOKENS shows. The blocked prompt is no fault: it finishes as
  // content-filter, and since usage was sent, the missing output counts add up to 0 instead of
  // "-".
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> parts;
  } cases[] = {
      {"malformed chunk mid-stream, after a finish reason and usage",
       {text, "not json", open_text},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "x")", "TextEnd 0", "Error JSON parse error*",
        "Finish error/- in=- out=- *"}},
      {"empty data", {open_text, ""}, {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "x")", "Error JSON parse error*", "TextEnd 0", "Finish error/- in=- out=- *"}},
      {"chunk of the wrong shape",
       {open_text, R"({"candidates":"x"})"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "x")", "Error invalid response data*", "TextEnd 0",
        "Finish error/- in=- out=- *"}},
      {"body cut before any finish reason",
       {open_text},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "x")", "Error *", "TextEnd 0", "Finish error/- in=- out=- *"}},
      {"the service's error mid-stream",
       {open_text, R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})",
        R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "x")", "Error API call error: HTTP 500: Internal error encountered.",
        "TextEnd 0", "Finish error/- in=- out=- *"}},
      {"a blocked prompt: feedback and no candidates",
       {R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":3},"responseId":"r"})"},
       {"StreamStart warnings=0", "ResponseMetadata r - -", "Finish content-filter/SAFETY in=3 out=0 *"}},
  };
  for (const auto& c : cases) expect_gemini_parts(c.parts, google_stream_of(GeminiHost::GeminiApi, c.chunks), c.name);
  // Goes past the framing of google_stream_of, so the stream has no event at all, unlike the
  // "empty data" case. It still opens with StreamStart and closes with Finish.
  expect_gemini_parts({"StreamStart warnings=0", "Error *", "Finish error/- in=- out=- " + google_json(kNothingSeen)},
               stream_body_of(GeminiHost::GeminiApi, ""), "empty body");
}

// Image-output models send the whole image as base64 in one event.
TEST(GeminiStreamReader, EventOfFiveMebibytesWithInlineImage) {
  // 5 × 1,048,576 = 5,242,880 characters, the size expected in the File line. The length is a
  // multiple of four, so the run of 'A' is valid base64 without padding.
  const std::string image(5u << 20, 'A');
  const std::string chunk = R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":")" +
                            image + R"("},"thoughtSignature":"s"}]},"finishReason":"STOP"}]})";
  expect_gemini_parts({"StreamStart warnings=0", R"(File image/png 5242880 base64 {"google":{"thoughtSignature":"s"}})",
                "Finish stop/STOP in=- out=- *"},
               google_stream_of(GeminiHost::GeminiApi, std::vector<std::string>{chunk}), "five MiB image");
}

// The service's error as the first event fails the call as an error
// response would: its status code, and "status" as the service's code.
TEST(GeminiStreamReader, FirstEventErrorReadsAsAnErrorResponse) {
  for (const GeminiHost host : {GeminiHost::GeminiApi, GeminiHost::Vertex}) {
    test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
      // The HTTP status is 200, so the 429 expected below can come from nowhere but the event's
      // body.
      c.respond(200, {{"Content-Type", "text/event-stream"}},
                test::sse_body({R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})"}));
    });
    std::shared_ptr<core::LanguageModelV4> model;
    if (host == GeminiHost::GeminiApi) {
      auto settings = providers::google::google_settings_with_base_url(providers::google::google_settings_new("k"), server.url("/v1beta"));
      settings.retry.max_retries = 0;
      model = providers::google::new_google_language_model(settings, "gemini-2.5-flash");
    } else {
      auto settings = providers::vertex::vertex_settings_with_base_url(providers::vertex::vertex_settings_new("tok", "p", "us-central1"),
                                                                       server.url("/v1"));
      settings.retry.max_retries = 0;
      model = providers::vertex::new_vertex_model(settings, "gemini-2.5-flash");
    }
    // Here do_stream itself throws; the same kind of event after a first good chunk becomes an
    // "Error" part instead.
    const auto error = test::error_of([&] { transport::block_on(model->do_stream(test::user_says("hi"))); });
    // Asserted first because the lines below dereference api().
    ASSERT_EQ(error.kind(), core::CoreErrorKind::ApiCall);
    EXPECT_EQ(error.api()->status_code, 429);
    EXPECT_EQ(error.api()->provider_code, "RESOURCE_EXHAUSTED");
    EXPECT_EQ(error.api()->message, "Quota exceeded.");
  }
}

// Calls the service ran are marked so a caller's tool loop leaves them alone.
TEST(GeminiStreamReader, ServiceRunCallsAreProviderExecuted) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}}, test::sse_body(kToolsAndSources));
  });
  auto settings = providers::google::google_settings_with_base_url(providers::google::google_settings_new("k"), server.url("/v1beta"));
  // The model is a temporary that is released at the end of this statement, so the stream has to
  // hold on to whatever it needs to go on reading.
  auto result = transport::block_on(
      providers::google::new_google_language_model(settings, "gemini-2.5-flash")->do_stream(test::user_says("hi")));
  std::vector<std::pair<std::string, bool>> calls;
  // The coroutine reaches its captures through the closure object, not its own frame. The closure
  // is a temporary of this full expression and so lives until block_on returns; storing the
  // awaitable and running it later would leave it dangling.
  transport::block_on([&]() -> boost::asio::awaitable<void> {
    // An empty item ends the loop. std::get throws if an item holds something other than a part,
    // which fails the test. An unset provider_executed counts as false and so shows up in the
    // comparison.
    while (auto item = co_await result.stream->next())
      if (const auto* call = std::get_if<core::StreamPart::ToolCall>(&std::get<core::StreamPart>(*item).value))
        calls.emplace_back(call->tool_name, call->provider_executed.value_or(false));
  }());
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"code_execution", true}, {"server:GOOGLE_SEARCH", true}}));
}
