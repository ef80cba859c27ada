/*
 * Checks how a JSON prompt becomes the contents, system instruction and warnings of a Gemini
 * request. Each test assembles its prompt from string macros, runs it through one helper that
 * flattens the result to strings, and compares those with exact JSON, so member order matters.
 * User and tool messages come out under the role "user" and assistant messages under "model".
 * Provider options on a part decide which wire form it takes and which signature it carries.
 */
#include "providers/google/convert_contents.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::google;
using drelvo::core::Json;
using drelvo::core::to_json_text;
using drelvo::test::prompt_of;

namespace {

// These macros rely on adjacent string literals being joined at compile time, so their arguments
// must be literals, not variables. Several parts are passed as one argument with "," literals
// between them.
#define TEXT(t) R"({"type":"text","text":")" t R"("})"
#define MSG(role, parts) R"({"role":")" role R"(","content":[)" parts "]}"
// The text begins with a comma and does not close the part, so it has to follow at least one
// member and be followed by the closing brace.
#define GOOGLE(members) R"(,"provider_options":{"google":{)" members "}}"

struct ContentsConverted {
  std::string system;  // "absent" or compact JSON
  std::string contents;
  std::vector<std::string> warnings;
};

ContentsConverted contents_of(const std::string& prompt) {
  const auto messages = prompt_of(prompt);
  auto r = convert_prompt_to_gemini_contents(messages);
  // The word "absent" sets a missing instruction apart from one that is present, which would show
  // up as JSON.
  return {r.system_instruction ? to_json_text(*r.system_instruction) : "absent", to_json_text(Json(r.contents)),
          drelvo::test::warning_lines(r.warnings)};
}

}  // namespace

// System texts gather in one instruction, where an empty text in a leading message still makes a
// part, and images are dropped. Bytes are written as base64: [1,2,3] gives "AQID" and [1,2] gives
// "AQI=". An assistant message holding only an empty text makes no turn, and the user turns on
// either side of it stay separate, as do two assistant messages in a row.
TEST(GoogleContents, Conversion) {
  // For signatures, an empty string is kept while the number 5 is ignored, and a reasoning part's
  // own "own" wins over "opt" from the options. Empty reasoning is dropped even when signed. A
  // tool call with an empty id loses the id member, and its input passes through unchanged, be it
  // a bare string or null. A tool result in an assistant message needs both serverToolCallId and
  // serverToolType: the one with only the id vanishes, while an empty id beside a type is written
  // as "".
  struct Case {
    std::string prompt;
    const char* system;
    const char* contents;
  } cases[] = {
      {"[]", "absent", "[]"},
      // A later system message joins the instruction; a blank one adds nothing.
      {"[" MSG("system", TEXT("a") "," TEXT("")) "," MSG("system", TEXT("b")) "," MSG("user", TEXT("u")) "," MSG("system", TEXT("late")) ","
           MSG("system", TEXT(" ")) "," MSG("system", "") "]",
       R"({"parts":[{"text":"a"},{"text":""},{"text":"b"},{"text":"late"}]})", R"([{"role":"user","parts":[{"text":"u"}]}])"},
      {"[" MSG("system", R"({"type":"image","image":[1],"media_type":"image/png"})") "," MSG("system", TEXT("s")) "]",
       R"({"parts":[{"text":"s"}]})", "[]"},
      {"[" MSG("user", TEXT("") "," R"({"type":"image","image":[1,2,3],"media_type":"image/png"},{"type":"file","data":[1,2],"media_type":"application/pdf","filename":"f"})") "]",
       "absent",
       R"([{"role":"user","parts":[{"text":""},{"inlineData":{"mimeType":"image/png","data":"AQID"}},{"inlineData":{"mimeType":"application/pdf","data":"AQI="}}]}])"},
      {"[" MSG("user", TEXT("1")) "," MSG("assistant", TEXT("")) "," MSG("user", TEXT("2")) "]", "absent",
       R"([{"role":"user","parts":[{"text":"1"}]},{"role":"user","parts":[{"text":"2"}]}])"},
      {"[" MSG("assistant", R"({"type":"text","text":"t")" GOOGLE(R"("thoughtSignature":"")") "}," R"({"type":"text","text":"u")" GOOGLE(R"("thoughtSignature":5)") "},"
                            R"({"type":"reasoning","text":"r","signature":"own")" GOOGLE(R"("thoughtSignature":"opt")") "},"
                            R"({"type":"reasoning","text":"q")" GOOGLE(R"("thoughtSignature":"opt")") "},"
                            R"({"type":"reasoning","text":"","signature":"x"},{"type":"image","image":[1],"media_type":"image/png"})") "]",
       "absent",
       R"([{"role":"model","parts":[{"text":"t","thoughtSignature":""},{"text":"u"},{"text":"r","thought":true,"thoughtSignature":"own"},{"text":"q","thought":true,"thoughtSignature":"opt"},)"
       R"({"inlineData":{"mimeType":"image/png","data":"AQ=="}}]}])"},
      {"[" MSG("assistant", R"({"type":"tool_call","tool_call_id":"","tool_name":"f","input":"raw"},{"type":"tool_call","tool_call_id":"c1","tool_name":"g","input":null,"thought_signature":"sig"})") "]",
       "absent",
       R"([{"role":"model","parts":[{"functionCall":{"name":"f","args":"raw"}},{"functionCall":{"id":"c1","name":"g","args":null},"thoughtSignature":"sig"}]}])"},
      {"[" MSG("assistant", R"({"type":"tool_result","tool_call_id":"x","result":{"r":1})" GOOGLE(R"("serverToolCallId":"","serverToolType":"URL_CONTEXT")") "},"
                            R"({"type":"tool_result","tool_call_id":"y","result":1)" GOOGLE(R"("serverToolCallId":"s")") "}") "]",
       "absent", R"([{"role":"model","parts":[{"toolResponse":{"toolType":"URL_CONTEXT","response":{"r":1},"id":""}}]}])"},
      {"[" MSG("tool", R"({"type":"tool_result","tool_call_id":"c1","tool_name":"f","result":"plain"},)"
                       R"({"type":"tool_result","tool_call_id":"","tool_name":"","result":{"a":1}},)"
                       R"({"type":"tool_result","tool_call_id":"c3","result":null},)"
                       R"({"type":"tool_result","tool_call_id":"c4","tool_name":"f","result":{"error":"no such city"},"is_error":true},)"
                       R"({"type":"tool_result","tool_call_id":"c5","tool_name":"f","result":"ok","is_error":false},)" TEXT("dropped")) "]",
       "absent",
       R"([{"role":"user","parts":[{"functionResponse":{"id":"c1","name":"f","response":{"name":"f","content":"plain"}}},)"
       R"({"functionResponse":{"name":"","response":{"name":"","content":"{\"a\":1}"}}},)"
       R"({"functionResponse":{"id":"c3","name":"c3","response":{"name":"c3","content":"null"}}},)"
       R"({"functionResponse":{"id":"c4","name":"f","response":{"name":"f","error":"{\"error\":\"no such city\"}"}}},)"
       R"({"functionResponse":{"id":"c5","name":"f","response":{"name":"f","content":"ok"}}}]}])"},
      {"[" MSG("tool", TEXT("x")) "," MSG("assistant", TEXT("a")) "," MSG("assistant", TEXT("b")) "]", "absent",
       R"([{"role":"model","parts":[{"text":"a"}]},{"role":"model","parts":[{"text":"b"}]}])"},
  };
  // In the tool message cases the content is always a string: "plain" stays as it is, {"a":1}
  // becomes its JSON text and null becomes "null". A result flagged is_error goes under "error"
  // instead of "content". A missing tool_name falls back to the call id, as with c3, but an empty
  // one stays empty. Text parts are dropped, so a tool message with nothing else makes no turn.
  for (const auto& c : cases) {
    const auto got = contents_of(c.prompt);
    EXPECT_EQ(got.system, c.system) << c.prompt;
    EXPECT_EQ(got.contents, c.contents) << c.prompt;
  }
}

// Files reach the service inline or by URL; one it cannot take is left out
// with a warning, never silently.
TEST(GoogleContents, FilesOfEveryKind) {
  const auto got = contents_of("[" MSG("user", TEXT("see") ","
                               R"({"type":"file_base64","data":"JVBERi0=","media_type":"application/pdf","filename":"a.pdf"},)"
                               R"({"type":"file_url","url":"https://x.example/v.mp4","media_type":"video/mp4"},)"
                               R"({"type":"file_base64","data":"UEsDBA==","media_type":"application/zip"},)"
                               R"({"type":"file_url","url":"https://x.example/i","media_type":"image/*"},)"
                               R"({"type":"image","image":[1],"media_type":"application/octet-stream"},)"
                               R"({"type":"file_reference","media_type":"image/png","reference":{"id":"f1"}})") "]");
  EXPECT_EQ(got.contents,
            R"([{"role":"user","parts":[{"text":"see"},{"inlineData":{"mimeType":"application/pdf","data":"JVBERi0="}},)"
            R"({"fileData":{"mimeType":"video/mp4","fileUri":"https://x.example/v.mp4"}}]}])");
  // The size check is an ASSERT so that a short list ends the test before it is indexed. Warnings
  // follow the order of the parts; rfind with position 0 tests for a prefix, which leaves the
  // wording after the last bar free.
  ASSERT_EQ(got.warnings.size(), 4u);
  EXPECT_EQ(got.warnings[0].rfind("unsupported|file media type application/zip|", 0), 0u) << got.warnings[0];
  EXPECT_EQ(got.warnings[1].rfind("unsupported|file media type image/*|", 0), 0u) << got.warnings[1];
  EXPECT_EQ(got.warnings[2].rfind("unsupported|file media type application/octet-stream|", 0), 0u) << got.warnings[2];
  EXPECT_EQ(got.warnings[3].rfind("unsupported|file_reference part|", 0), 0u) << got.warnings[3];

  for (const char* taken : {"image/png", "audio/mpeg", "video/webm", "text/plain", "text/markdown", "application/pdf",
                            "application/json"})
    EXPECT_TRUE(gemini_accepts_media_type(taken)) << taken;
  for (const char* refused : {"image/*", "image/", "*/*", "application/zip", "application/octet-stream", "", "image"})
    EXPECT_FALSE(gemini_accepts_media_type(refused)) << refused;
}

// A file the model made goes back in its turn as it came, with its
// signature; one the service cannot take is left out with a warning.
TEST(GoogleContents, ModelFilesGoBackAsTheyCame) {
  // The signature is expected beside inlineData in the same part, not inside it, and unsigned
  // parts get no signature member.
  const auto got = contents_of("[" MSG("assistant", TEXT("Here it is.") ","
                               R"({"type":"file_base64","data":"iVBORw0K","media_type":"image/png")" GOOGLE(R"("thoughtSignature":"sig-img")") "},"
                               R"({"type":"file_url","url":"https://x.example/v.mp4","media_type":"video/mp4"},)"
                               R"({"type":"file_base64","data":"UEsDBA==","media_type":"application/zip"})") "]");
  EXPECT_EQ(got.contents,
            R"([{"role":"model","parts":[{"text":"Here it is."},)"
            R"({"inlineData":{"mimeType":"image/png","data":"iVBORw0K"},"thoughtSignature":"sig-img"},)"
            R"({"fileData":{"mimeType":"video/mp4","fileUri":"https://x.example/v.mp4"}}]}])");
  ASSERT_EQ(got.warnings.size(), 1u);
  EXPECT_EQ(got.warnings[0].rfind("unsupported|file media type application/zip|", 0), 0u) << got.warnings[0];
}

// The calls the service ran, and their results, go back as the parts they
// came as, with their signatures.
TEST(GoogleContents, ServiceRunPartsGoBackAsTheyCame) {
  // The options choose the form, not the tool name: the last call is also named code_execution but
  // has no google options, so it becomes an ordinary functionCall. In the second result the null
  // outcome is left out while the empty output stays. The first call holds "s1" in two places, yet
  // it is written once. For server tools the toolType comes from serverToolType, without the
  // "server:" prefix of the name.
  const auto got = contents_of("[" MSG("assistant",
      R"({"type":"tool_call","tool_call_id":"call-0","tool_name":"code_execution","input":{"language":"PYTHON","code":"x = 1"},"thought_signature":"s1")"
      GOOGLE(R"("codeExecution":true,"thoughtSignature":"s1")") "},"
      R"({"type":"tool_result","tool_call_id":"call-0","tool_name":"code_execution","result":{"outcome":"OUTCOME_OK","output":"1\n"})"
      GOOGLE(R"("codeExecution":true,"thoughtSignature":"s2")") "},"
      R"({"type":"tool_result","tool_call_id":"call-1","tool_name":"code_execution","result":{"outcome":null,"output":""})"
      GOOGLE(R"("codeExecution":true)") "},"
      R"({"type":"tool_call","tool_call_id":"t1","tool_name":"server:URL_CONTEXT","input":{"urls":["https://a.example"]})"
      GOOGLE(R"("serverToolCallId":"t1","serverToolType":"URL_CONTEXT","thoughtSignature":"s3")") "},"
      R"({"type":"tool_result","tool_call_id":"t1","tool_name":"server:URL_CONTEXT","result":{"ok":true})"
      GOOGLE(R"("serverToolCallId":"t1","serverToolType":"URL_CONTEXT","thoughtSignature":"s4")") "},"
      R"({"type":"tool_call","tool_call_id":"f1","tool_name":"code_execution","input":{}})") "]");
  EXPECT_EQ(got.contents,
            R"([{"role":"model","parts":[)"
            R"({"executableCode":{"language":"PYTHON","code":"x = 1"},"thoughtSignature":"s1"},)"
            R"({"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1\n"},"thoughtSignature":"s2"},)"
            R"({"codeExecutionResult":{"output":""}},)"
            R"({"toolCall":{"toolType":"URL_CONTEXT","args":{"urls":["https://a.example"]},"id":"t1"},"thoughtSignature":"s3"},)"
            R"({"toolResponse":{"toolType":"URL_CONTEXT","response":{"ok":true},"id":"t1"},"thoughtSignature":"s4"},)"
            R"({"functionCall":{"id":"f1","name":"code_execution","args":{}}}]}])");
}

// The README's tool loop writes one tool message per call: together they
// answer one model turn, in the order of its calls.
TEST(GoogleContents, ConsecutiveToolMessagesMakeOneTurn) {
  // Results arrive as x, b, a while the calls were a, b. They merge into one turn ordered a, b,
  // with x last because it matches no call. The user message ends the run, so the final result for
  // a opens a turn of its own.
  const auto got = contents_of(
      "[" MSG("assistant", R"({"type":"tool_call","tool_call_id":"a","tool_name":"f","input":{}},)"
                           R"({"type":"tool_call","tool_call_id":"b","tool_name":"g","input":{}})") ","
      MSG("tool", R"({"type":"tool_result","tool_call_id":"x","tool_name":"h","result":"3"})") ","
      MSG("tool", R"({"type":"tool_result","tool_call_id":"b","tool_name":"g","result":"2"})") ","
      MSG("tool", R"({"type":"tool_result","tool_call_id":"a","tool_name":"f","result":"1"})") ","
      MSG("user", TEXT("next")) "," MSG("tool", R"({"type":"tool_result","tool_call_id":"a","tool_name":"f","result":"4"})") "]");
  EXPECT_EQ(got.contents,
            R"([{"role":"model","parts":[{"functionCall":{"id":"a","name":"f","args":{}}},{"functionCall":{"id":"b","name":"g","args":{}}}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"id":"a","name":"f","response":{"name":"f","content":"1"}}},)"
            R"({"functionResponse":{"id":"b","name":"g","response":{"name":"g","content":"2"}}},)"
            R"({"functionResponse":{"id":"x","name":"h","response":{"name":"h","content":"3"}}}]},)"
            R"({"role":"user","parts":[{"text":"next"}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"id":"a","name":"f","response":{"name":"f","content":"4"}}}]}])");
}

#undef TEXT
#undef MSG
#undef GOOGLE
