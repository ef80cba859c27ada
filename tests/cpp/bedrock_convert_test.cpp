#include "providers/bedrock/convert.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo;
using namespace drelvo::providers::bedrock;
using core::Json;

namespace {

// {"system": [...], "messages": [...]} as compact JSON.
std::string messages_of(std::string_view prompt) {
  auto converted = build_bedrock_messages(test::prompt_of(prompt));
  Json out = Json::object();
  out["system"] = converted.system;
  out["messages"] = converted.messages;
  return core::to_json_text(out);
}

// The content of the one user message holding `parts`.
std::string user_content(const std::string& parts) {
  auto converted = build_bedrock_messages(test::prompt_of(R"([{"role":"user","content":[)" + parts + "]}]"));
  return core::to_json_text(converted.messages.at(0)["content"]);
}

std::string body_of(core::CallOptions options, std::string_view model_id = "anthropic.claude-3-5-sonnet-20240620-v1:0") {
  return core::to_json_text(build_bedrock_converse_body(model_id, options));
}

core::CallOptions with_prompt(std::string_view prompt) {
  core::CallOptions options;
  options.prompt = test::prompt_of(prompt);
  return options;
}

const char* kHi = R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])";

}  // namespace

TEST(BedrockMessages, Grouping) {
  const struct {
    const char* prompt;
    const char* converted;
  } cases[] = {
      {"[]", R"({"system":[],"messages":[]})"},
      {R"([{"role":"system","content":[{"type":"text","text":" s "}]}])", R"({"system":[{"text":" s "}],"messages":[]})"},
      // A later system message joins the system blocks, and the turns around it join; a blank one adds nothing.
      {R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"system","content":[{"type":"text","text":"s"}]},
          {"role":"user","content":[{"type":"text","text":"b"}]},{"role":"system","content":[{"type":"text","text":" "}]},
          {"role":"assistant","content":[{"type":"text","text":"c"}]}])",
       R"({"system":[{"text":"s"}],"messages":[{"role":"user","content":[{"text":"a"},{"text":"b"}]},{"role":"assistant","content":[{"text":"c"}]}]})"},
      {R"([{"role":"user","content":[{"type":"text","text":"a"}]},
          {"role":"tool","content":[{"type":"tool_result","tool_call_id":"t1","result":{"type":"json","value":{"a":1}}}]},
          {"role":"user","content":[{"type":"text","text":""}]}])",
       R"({"system":[],"messages":[{"role":"user","content":[{"text":"a"},{"toolResult":{"toolUseId":"t1","content":[{"text":"{\"a\":1}"}]}},{"text":""}]}]})"},
      // Only the last text of a final assistant message is trimmed.
      {R"([{"role":"assistant","content":[{"type":"text","text":" a\n"}]},{"role":"user","content":[]},
          {"role":"assistant","content":[{"type":"text","text":" b\n"}]}])",
       R"({"system":[],"messages":[{"role":"assistant","content":[{"text":" a\n"}]},{"role":"user","content":[]},{"role":"assistant","content":[{"text":"b"}]}]})"},
      {R"([{"role":"assistant","content":[{"type":"text","text":" b\n"},{"type":"tool_call","tool_call_id":"c1","tool_name":"get weather!","input":"raw"}]}])",
       R"({"system":[],"messages":[{"role":"assistant","content":[{"text":" b\n"},{"toolUse":{"toolUseId":"c1","name":"getweather","input":{"rawInvalidInput":"raw"}}}]}]})"},
      {R"([{"role":"assistant","content":[{"type":"text","text":" "}]}])",
       R"({"system":[],"messages":[{"role":"assistant","content":[]}]})"},
      {R"([{"role":"assistant","content":[{"type":"reasoning","text":"r"},{"type":"text","text":" "}]}])",
       R"({"system":[],"messages":[{"role":"assistant","content":[{"text":""}]}]})"},
      // Redacted reasoning goes back as it came.
      {R"([{"role":"assistant","content":[{"type":"reasoning","text":"","provider_options":{"amazonBedrock":{"redactedData":"AAEC"},"bedrock":{"redactedData":"AAEC"}}},{"type":"text","text":"a"}]}])",
       R"({"system":[],"messages":[{"role":"assistant","content":[{"reasoningContent":{"redactedContent":"AAEC"}},{"text":"a"}]}]})"},
      {R"([{"role":"assistant","content":[{"type":"reasoning","text":"r","signature":"s"},{"type":"tool_call","tool_call_id":"c","tool_name":"!!","input":{}}]}])",
       R"({"system":[],"messages":[{"role":"assistant","content":[{"reasoningContent":{"reasoningText":{"text":"r","signature":"s"}}},{"toolUse":{"toolUseId":"c","name":"_","input":{}}}]}]})"},
      // Cache points follow their part; a system image gives only its cache point.
      {R"([{"role":"system","content":[{"type":"image","image":[1],"media_type":"image/png","provider_options":{"bedrock":{"cachePoint":{"type":"default"}}}}]},
          {"role":"user","content":[{"type":"text","text":"a","provider_options":{"bedrock":{},"amazonBedrock":{"cachePoint":{"type":"default"}}}},
                                    {"type":"tool_result","tool_call_id":"t","result":"x","provider_options":{"bedrock":{"cachePoint":{}}}}]}])",
       R"({"system":[{"cachePoint":{"type":"default"}}],"messages":[{"role":"user","content":[{"text":"a"},{"cachePoint":{"type":"default"}},{"toolResult":{"toolUseId":"t","content":[{"text":"x"}]}}]}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(messages_of(c.prompt), c.converted) << c.prompt;
}

TEST(BedrockMessages, MediaAndToolResults) {
  const struct {
    std::string parts;
    const char* content;
  } cases[] = {
      {R"({"type":"image","image":[104,105],"media_type":"image/jpeg"})", R"([{"image":{"format":"jpeg","source":{"bytes":"aGk="}}}])"},
      {R"({"type":"file_base64","data":"AAA","media_type":"image/tiff"},{"type":"file_base64","data":"AAA","media_type":"image"})",
       R"([{"image":{"format":"png","source":{"bytes":"AAA"}}},{"image":{"format":"png","source":{"bytes":"AAA"}}}])"},
      {R"({"type":"file_base64","data":"AAA","media_type":"IMAGE/PNG"},{"type":"image","image":[1],"media_type":"application/pdf"})",
       R"([{"document":{"format":"txt","name":"document-1","source":{"bytes":"AAA"}}},{"document":{"format":"pdf","name":"document-2","source":{"bytes":"AQ=="}}}])"},
      {R"({"type":"file_base64","data":"A","media_type":"application/pdf","filename":"report.final.pdf"},
          {"type":"file_base64","data":"A","media_type":"text/markdown","filename":".env"},
          {"type":"file_base64","data":"A","media_type":"text/csv","filename":"plain"})",
       R"([{"document":{"format":"pdf","name":"report final","source":{"bytes":"A"}}},{"document":{"format":"md","name":"env","source":{"bytes":"A"}}},{"document":{"format":"csv","name":"plain","source":{"bytes":"A"}}}])"},
      // Names keep only what the service accepts; one with nothing left is numbered.
      {R"({"type":"file_base64","data":"A","media_type":"application/pdf","filename":"  my_report (v2)  [final]\u00e9!.pdf"},
          {"type":"file_base64","data":"A","media_type":"application/pdf","filename":"***.pdf"})",
       R"([{"document":{"format":"pdf","name":"my report (v2) [final]","source":{"bytes":"A"}}},{"document":{"format":"pdf","name":"document-1","source":{"bytes":"A"}}}])"},
      // Citations: "bedrock" decides when it holds a boolean.
      {R"({"type":"file_base64","data":"A","media_type":"application/pdf","filename":"a.pdf","provider_options":{"bedrock":{"citations":{"enabled":false}},"amazonBedrock":{"citations":{"enabled":true}}}},
          {"type":"file_base64","data":"A","media_type":"application/pdf","filename":"b.pdf","provider_options":{"bedrock":{"citations":{"enabled":"yes"}},"amazonBedrock":{"citations":{"enabled":true}}}})",
       R"([{"document":{"format":"pdf","name":"a","source":{"bytes":"A"}}},{"document":{"format":"pdf","name":"b","source":{"bytes":"A"},"citations":{"enabled":true}}}])"},
      {R"({"type":"tool_result","tool_call_id":"t","result":{"type":"text","value":5}},
          {"type":"tool_result","tool_call_id":"t","result":{"type":"execution-denied","value":null}},
          {"type":"tool_result","tool_call_id":"t","result":{"type":"execution-denied"}})",
       R"([{"toolResult":{"toolUseId":"t","content":[{"text":"5"}]}},{"toolResult":{"toolUseId":"t","content":[{"text":"Tool call execution denied."}]}},{"toolResult":{"toolUseId":"t","content":[{"text":"{\"type\":\"execution-denied\"}"}]}}])"},
      // Text goes as text, also text that holds JSON; other values as their JSON text.
      {R"({"type":"tool_result","tool_call_id":"t","result":"sunny and 21 C"},
          {"type":"tool_result","tool_call_id":"t","result":"{\"sky\": \"sunny\"}"},
          {"type":"tool_result","tool_call_id":"t","result":[21]})",
       R"([{"toolResult":{"toolUseId":"t","content":[{"text":"sunny and 21 C"}]}},{"toolResult":{"toolUseId":"t","content":[{"text":"{\"sky\": \"sunny\"}"}]}},{"toolResult":{"toolUseId":"t","content":[{"text":"[21]"}]}}])"},
      // A failed tool is marked.
      {R"({"type":"tool_result","tool_call_id":"t","result":{"error":"no such city"},"is_error":true},
          {"type":"tool_result","tool_call_id":"t","result":{"type":"error-text","value":"boom"}})",
       R"([{"toolResult":{"toolUseId":"t","content":[{"text":"{\"error\":\"no such city\"}"}],"status":"error"}},{"toolResult":{"toolUseId":"t","content":[{"text":"boom"}],"status":"error"}}])"},
      // Nameless documents share one count with those inside tool results.
      {R"({"type":"tool_result","tool_call_id":"t","result":{"type":"content","value":[{"type":"text","text":"a"},
             {"type":"file","data":{"data":"QQ=="},"mediaType":"application/pdf"},{"type":"other","x":1}]}},
          {"type":"file_base64","data":"A","media_type":"text/plain"})",
       R"([{"toolResult":{"toolUseId":"t","content":[{"text":"a"},{"document":{"format":"pdf","name":"document-1","source":{"bytes":"QQ=="}}},{"text":"{\"type\":\"other\",\"x\":1}"}]}},{"document":{"format":"txt","name":"document-2","source":{"bytes":"A"}}}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_content(c.parts), c.content) << c.parts;
}

TEST(BedrockBody, InferenceConfigAndThinking) {
  EXPECT_EQ(body_of(with_prompt(kHi)), R"({"messages":[{"role":"user","content":[{"text":"hi"}]}]})");

  auto options = with_prompt(kHi);
  options.stop_sequences = std::vector<std::string>{};
  EXPECT_EQ(core::to_json_text(build_bedrock_converse_body("m", options)["inferenceConfig"]), R"({"stopSequences":[]})");

  options.temperature = 1;
  options.top_k = 40;
  options.top_p = 0.5;
  options.max_output_tokens = 500;
  options.provider_options = test::options_of(R"({"bedrock":{"reasoningConfig":{"type":"enabled","budgetTokens":300},
      "additionalModelRequestFields":{"top_k":5,"thinking":{"type":"disabled"}}}})");
  const auto request = build_bedrock_converse_request("m", options);
  const Json& body = request.body;
  // Converse has no topK: it is left out with a warning naming the way to send it.
  EXPECT_EQ(core::to_json_text(body["inferenceConfig"]),
            R"({"maxTokens":800,"temperature":1.0,"topP":0.5,"stopSequences":[]})");
  ASSERT_EQ(request.warnings.size(), 1u);
  const auto* top_k = std::get_if<core::Warning::Unsupported>(&request.warnings[0].value);
  ASSERT_TRUE(top_k);
  EXPECT_EQ(top_k->feature, "topK");
  EXPECT_NE(top_k->details.value_or("").find("additionalModelRequestFields"), std::string::npos);

  // A JSON response format has no place in the body: a warning says so.
  auto json = with_prompt(kHi);
  json.response_format = core::ResponseFormat{core::ResponseFormat::Kind::Json, std::nullopt, std::nullopt, std::nullopt};
  const auto formatted = build_bedrock_converse_request("m", json);
  EXPECT_EQ(core::to_json_text(formatted.body), R"({"messages":[{"role":"user","content":[{"text":"hi"}]}]})");
  EXPECT_EQ(drelvo::test::warning_lines(formatted.warnings).at(0).rfind("unsupported|responseFormat|", 0), 0u);
  EXPECT_EQ(core::to_json_text(body["additionalModelRequestFields"]),
            R"({"top_k":5,"thinking":{"type":"enabled","budget_tokens":300}})");

  // Configurations that do not enable thinking.
  for (const char* config : {R"({"type":"enabled","budgetTokens":300.5})", R"({"type":"enabled","budgetTokens":-1})",
                             R"({"type":"enabled","budgetTokens":"300"})", R"({"type":"Enabled","budgetTokens":300})"}) {
    options.provider_options = test::options_of(std::string(R"({"bedrock":{"reasoningConfig":)") + config + "}}");
    const Json b = build_bedrock_converse_body("m", options);
    EXPECT_EQ(b["inferenceConfig"]["maxTokens"], 500) << config;
    EXPECT_FALSE(b.contains("additionalModelRequestFields")) << config;
  }
  options.provider_options = test::options_of(R"({"amazonBedrock":{"reasoningConfig":{"type":"enabled","budgetTokens":1}},
      "bedrock":{"additionalModelRequestFields":[1]}})");
  EXPECT_FALSE(build_bedrock_converse_body("m", options).contains("additionalModelRequestFields"));

  // Budget 0 still thinks; without max tokens there is no "maxTokens"; a sum past the field's range is held.
  options.provider_options = test::options_of(R"({"bedrock":{"reasoningConfig":{"type":"enabled","budgetTokens":0}}})");
  EXPECT_EQ(build_bedrock_converse_body("m", options)["inferenceConfig"]["maxTokens"], 500);
  options.max_output_tokens.reset();
  EXPECT_FALSE(build_bedrock_converse_body("m", options)["inferenceConfig"].contains("maxTokens"));
  options.max_output_tokens = 4294967295u;
  options.provider_options = test::options_of(R"({"bedrock":{"reasoningConfig":{"type":"enabled","budgetTokens":10}}})");
  EXPECT_EQ(build_bedrock_converse_body("m", options)["inferenceConfig"]["maxTokens"], 4294967295u);
}

TEST(BedrockBody, ToolConfig) {
  auto options = with_prompt(kHi);
  options.tools = test::tools_of(R"([
      {"type":"function","name":"weather","description":"  ","input_schema":{"type":"object"},"strict":true},
      {"type":"function","name":"time","description":" now ","input_schema":{}},
      {"type":"provider","id":"x.y","name":"y","args":{}}])");
  const auto config = [&](std::string_view model_id = "m") {
    return core::to_json_text(build_bedrock_converse_body(model_id, options).value("toolConfig", Json()));
  };
  EXPECT_EQ(config(),
            R"({"tools":[{"toolSpec":{"name":"weather","strict":true,"inputSchema":{"json":{"type":"object"}}}},{"toolSpec":{"name":"time","description":" now ","inputSchema":{"json":{}}}}],"toolChoice":{"auto":{}}})");
  EXPECT_EQ(config("us.anthropic.claude-sonnet-5-v1:0").find("strict"), std::string::npos);
  // ... and the caller hears of it.
  const auto no_strict = build_bedrock_converse_request("us.anthropic.claude-sonnet-5-v1:0", options);
  ASSERT_EQ(no_strict.warnings.size(), 1u);
  EXPECT_EQ(std::get<core::Warning::Unsupported>(no_strict.warnings[0].value).feature, "strict");
  EXPECT_TRUE(build_bedrock_converse_request("m", options).warnings.empty());

  options.tool_choice = {core::ToolChoice::Kind::Required, ""};
  EXPECT_NE(config().find(R"("toolChoice":{"any":{}})"), std::string::npos);
  options.tool_choice = {core::ToolChoice::Kind::Tool, "time"};
  EXPECT_EQ(config(), R"({"tools":[{"toolSpec":{"name":"time","description":" now ","inputSchema":{"json":{}}}}],"toolChoice":{"tool":{"name":"time"}}})");
  options.tool_choice = {core::ToolChoice::Kind::Tool, "nothing"};
  EXPECT_EQ(config(), "null");
  options.tool_choice = {core::ToolChoice::Kind::None, ""};
  EXPECT_EQ(config(), "null");
  // Tool blocks in the history need the tools, still without a choice.
  for (const char* history : {R"({"role":"assistant","content":[{"type":"tool_call","tool_call_id":"c","tool_name":"time","input":{}}]})",
                              R"({"role":"tool","content":[{"type":"tool_result","tool_call_id":"c","result":"1"}]})"}) {
    options.prompt = test::prompt_of(std::string("[") + history + "]");
    EXPECT_EQ(config(), R"({"tools":[{"toolSpec":{"name":"weather","strict":true,"inputSchema":{"json":{"type":"object"}}}},{"toolSpec":{"name":"time","description":" now ","inputSchema":{"json":{}}}}]})")
        << history;
  }
  options.prompt = test::prompt_of(kHi);
  options.tool_choice = {};
  options.tools = test::tools_of(R"([{"type":"provider","id":"x.y","name":"y","args":{}}])");
  EXPECT_EQ(config(), "null");
}

TEST(BedrockMessages, FilesWithoutDataAreLeftOutWithAWarning) {
  const auto converted = build_bedrock_messages(test::prompt_of(
      R"([{"role":"user","content":[{"type":"text","text":"see"},{"type":"file_url","url":"https://x.example/a.pdf","media_type":"application/pdf"},
          {"type":"file_reference","media_type":"image/png","reference":"f1"}]}])"));
  EXPECT_EQ(core::to_json_text(converted.messages.at(0)["content"]), R"([{"text":"see"}])");
  const auto lines = test::warning_lines(converted.warnings);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("unsupported|file_url part|", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("unsupported|file_reference part|", 0), 0u) << lines[1];
}
