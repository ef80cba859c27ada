/*
 * Checks the Gemini request body built from call options and a model name. Helpers make options
 * with a short prompt and a JSON response format; each test then sets the fields it is about and
 * compares the body, or just its generationConfig, as exact JSON text. Together the tests cover
 * which options reach the body, how a response schema is sent and how tools are declared.
 */
#include "providers/google/convert_request.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::google;
using drelvo::core::CallOptions;
using drelvo::core::Json;
using drelvo::core::ResponseFormat;
using drelvo::core::to_json_text;

namespace {

CallOptions google_with_prompt(const char* prompt = R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])") {
  CallOptions o;
  o.prompt = drelvo::test::prompt_of(prompt);
  return o;
}

ResponseFormat json_format(const char* schema) {
  ResponseFormat f;
  f.kind = ResponseFormat::Kind::Json;
  // A null pointer leaves the schema unset, which means JSON output without a schema. The name set
  // below appears in none of the expected bodies.
  if (schema) f.schema = drelvo::core::parse_json_value(schema);
  f.name = "ignored";
  return f;
}

std::string google_body_of(const CallOptions& o) { return to_json_text(build_gemini_request_body("gemini-2.5-pro", o).body); }

}  // namespace

TEST(GoogleRequest, PromptOnlyIgnoresUnusedOptions) {
  CallOptions o = google_with_prompt(R"([{"role":"system","content":[{"type":"text","text":"s"}]},{"role":"user","content":[{"type":"text","text":"hi"}]}])");
  o.provider_options = drelvo::test::options_of(R"({"google":{"thinkingConfig":{}}})");
  o.body_overrides = Json{{"x", 1}};
  // Headers and tools are set but empty here, and an empty tool list must not produce a "tools"
  // member.
  o.headers.emplace();
  o.response_format = ResponseFormat{};
  o.tools.emplace();
  EXPECT_EQ(google_body_of(o), R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"systemInstruction":{"parts":[{"text":"s"}]}})");
  // The contents member is written even when the prompt has no messages.
  EXPECT_EQ(google_body_of(google_with_prompt("[]")), R"({"contents":[]})");
}

TEST(GoogleRequest, GenerationConfig) {
  CallOptions o = google_with_prompt();
  // This is the largest unsigned 64-bit value, so it comes out digit for digit only if it is never
  // turned into a double or a signed integer.
  o.seed = 18446744073709551615u;  // set in another order than written
  o.stop_sequences = std::vector<std::string>{};
  o.frequency_penalty = 0.5;
  o.presence_penalty = -0.5;
  o.top_k = 40.0;
  o.top_p = 0.9;
  o.temperature = 0.0;
  // Zero counts as set, like the zero temperature and the empty stop list above: all three must
  // appear in the output.
  o.max_output_tokens = 0;
  o.response_format = json_format(R"({"type":"object","properties":{"a":{"type":"string","title":"t"}}})");
  EXPECT_EQ(to_json_text(build_gemini_request_body("m", o).body["generationConfig"]),
            R"({"maxOutputTokens":0,"temperature":0.0,"topP":0.9,"topK":40.0,"presencePenalty":-0.5,)"
            R"("frequencyPenalty":0.5,"stopSequences":[],"seed":18446744073709551615,"responseMimeType":"application/json",)"
            R"("responseSchema":{"type":"object","properties":{"a":{"type":"string"}}}})");

  // The cast gives both list elements one type, which the braced list needs. An object schema
  // without properties is sent like no schema at all.
  for (const char* schema : {static_cast<const char*>(nullptr), R"({"type":"object"})"}) {
    CallOptions j = google_with_prompt();
    j.response_format = json_format(schema);
    EXPECT_EQ(to_json_text(build_gemini_request_body("m", j).body["generationConfig"]),
              R"({"responseMimeType":"application/json"})");
  }
  // Beyond the subset: the caller's schema as JSON Schema.
  CallOptions whole = google_with_prompt();
  // The integer enum moves the schema to responseJsonSchema unchanged, whereas the schema above
  // went to responseSchema and lost its "title".
  whole.response_format = json_format(R"({"type":"object","properties":{"n":{"enum":[1,2]}}})");
  EXPECT_EQ(to_json_text(build_gemini_request_body("m", whole).body["generationConfig"]),
            R"({"responseMimeType":"application/json","responseJsonSchema":{"type":"object","properties":{"n":{"enum":[1,2]}}}})");
}

TEST(GoogleRequest, ToolsAndWarnings) {
  CallOptions o = google_with_prompt();
  o.tools = drelvo::test::tools_of(
      R"([{"type":"function","name":"f","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}},)"
      R"({"type":"provider","id":"google.url_context","name":"u","args":{}}])");
  // With both kinds of tool on this model the provider tool wins: the function is left out with a
  // warning, and no toolConfig is written.
  const auto r = build_gemini_request_body("gemini-2.0-flash", o);
  EXPECT_EQ(to_json_text(r.body), R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"tools":[{"urlContext":{}}]})");
  EXPECT_EQ(drelvo::test::warning_lines(r.warnings),
            std::vector<std::string>{"unsupported|combination of function and provider-defined tools|"});

  // A function on its own is declared with an empty description when it has none, and the calling
  // mode is AUTO although no tool choice was set.
  o.tools = drelvo::test::tools_of(R"([{"type":"function","name":"f","input_schema":{"type":"object","properties":{"q":{}}}}])");
  EXPECT_EQ(to_json_text(build_gemini_request_body("gemini-2.5-pro", o).body),
            R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],)"
            R"("tools":[{"functionDeclarations":[{"name":"f","parametersJsonSchema":{"type":"object","properties":{"q":{}}},"description":""}]}],)"
            R"("toolConfig":{"functionCallingConfig":{"mode":"AUTO"}}})");
}
