/*
 * Checks how a prompt and call options become the body of a Mistral chat request. The message
 * tests parse a prompt from JSON, run convert_mistral_messages and compare the written text, along
 * with the warnings for parts left out. The request tests build a whole body with
 * build_mistral_request_body and compare what remains once model and messages are taken off.
 * Comparison is by exact text, so a change in member order fails here too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/mistral/convert.hpp"
#include "support/chat_support.hpp"

using namespace drelvo::providers::mistral;
using drelvo::core::CallOptions;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;
using drelvo::core::ToolChoice;

namespace {

// Lets the tests write prompts as JSON arrays. The unqualified from_json_value is found through
// its argument types and fills a default-made message, one for each array element, in order.
std::vector<drelvo::core::LanguageModelPromptMessage> prompt_of(const char* json) {
  std::vector<drelvo::core::LanguageModelPromptMessage> prompt;
  for (const auto& m : parse_json_value(json)) {
    drelvo::core::LanguageModelPromptMessage message;
    from_json_value(m, message);
    prompt.push_back(std::move(message));
  }
  return prompt;
}

// Joins the converted messages into one JSON array. The converter needs a warning list in either
// case, so it fills a local one, which reaches the caller only if a pointer was passed; otherwise
// the warnings are dropped unseen.
std::string messages(const char* prompt_json, std::vector<drelvo::core::Warning>* warnings = nullptr) {
  Json out = Json::array();
  std::vector<drelvo::core::Warning> given;
  for (auto& m : convert_mistral_messages(prompt_of(prompt_json), given)) out.push_back(std::move(m));
  if (warnings) *warnings = std::move(given);
  return to_json_text(out);
}

// The body's members after "model" and "messages".
std::string mistral_settings(const CallOptions& options, bool stream = false) {
  // The prompt comes from options too, but its messages are filtered out below, so a result of {}
  // means that no option wrote a member.
  const Json body = build_mistral_request_body("mistral-large", options, stream).body;
  EXPECT_EQ(body["model"], "mistral-large");
  Json rest = Json::object();
  for (const auto& [k, v] : body.items())
    if (k != "model" && k != "messages") rest[k] = v;
  return to_json_text(rest);
}

// A strict or description left as nullopt stays out of the body, while strict set to false is
// written; the Tools test shows the difference with f and g.
drelvo::core::Tool mistral_function_tool(const char* name, std::optional<bool> strict = std::nullopt,
                                 std::optional<std::string> description = std::nullopt) {
  drelvo::core::FunctionTool f;
  f.name = name;
  f.input_schema = parse_json_value(R"({"type":"object"})");
  f.strict = strict;
  f.description = std::move(description);
  return {f};
}

// The Tools rows expect this kind of tool to be missing from the body: beside f and g it leaves no
// trace, and alone it gives no tools member at all.
drelvo::core::Tool mistral_provider_tool() {
  drelvo::core::ProviderTool p;
  p.id = "mistral.web_search";
  p.name = "web_search";
  return {p};
}

CallOptions with_tools(std::vector<drelvo::core::Tool> tools, ToolChoice choice) {
  auto o = drelvo::test::user_says("hi");
  o.tools = std::move(tools);
  o.tool_choice = std::move(choice);
  return o;
}

}  // namespace

// The number of non-empty texts decides the form of system content: two give an array, one gives a
// plain string, none gives "". User content stays an array even for a single text. An assistant
// message that ends the prompt gets "prefix":true, which is why some rows add an empty user
// message after it: there the flag must be absent.
TEST(MistralMessages, Roles) {
  // In the file rows the bytes 104, 105 are "hi", or aGk= in base64. An image part becomes
  // image_url whatever its media type. A file part does so for "image" or a type beginning with
  // "image/", so "images/png" goes out as a document_url.
  struct Case {
    const char* prompt;
    const char* messages;
  } cases[] = {
      // Each text of a system message is a chunk of its own.
      {R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":""},{"type":"text","text":"b"}]},
          {"role":"system","content":[{"type":"text","text":"c"}]},
          {"role":"system","content":[{"type":"image","image":[1],"media_type":"image/png"}]}])",
       R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},)"
       R"({"role":"system","content":"c"},{"role":"system","content":""}])"},
      {R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])",
       R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])"},
      {R"([{"role":"user","content":[{"type":"image","image":[104,105],"media_type":"application/octet-stream"},
           {"type":"file","data":[104,105],"media_type":"image/png"},
           {"type":"file","data":[104,105],"media_type":"image"},
           {"type":"file","data":[104,105],"media_type":"application/pdf"},
           {"type":"file","data":[104,105],"media_type":"images/png"}]}])",
       R"([{"role":"user","content":[{"type":"image_url","image_url":"data:application/octet-stream;base64,aGk="},)"
       R"({"type":"image_url","image_url":"data:image/png;base64,aGk="},)"
       R"({"type":"image_url","image_url":"data:image;base64,aGk="},)"
       R"({"type":"document_url","document_url":"data:application/pdf;base64,aGk="},)"
       R"({"type":"document_url","document_url":"data:images/png;base64,aGk="}]}])"},
      {R"([{"role":"assistant","content":[{"type":"tool_call","tool_call_id":"t1","tool_name":"f","input":null},
           {"type":"tool_call","tool_call_id":"t2","tool_name":"g","input":{"a":[1, 2]}}]},
          {"role":"user","content":[]}])",
       R"([{"role":"assistant","content":"","tool_calls":[)"
       R"({"id":"t1","type":"function","function":{"name":"f","arguments":"{}"}},)"
       R"({"id":"t2","type":"function","function":{"name":"g","arguments":"{\"a\":[1,2]}"}}]},)"
       R"({"role":"user","content":[]}])"},
      {R"([{"role":"assistant","content":[{"type":"reasoning","text":"r"},{"type":"text","text":"Hello"}]}])",
       R"([{"role":"assistant","content":"Hello","prefix":true}])"},
      // Reasoning a Mistral answer signed goes back as it came; another
      // service's signature does not.
      {R"([{"role":"assistant","content":[
           {"type":"reasoning","text":"r","provider_options":{"mistral":{"signature":"s1"}}},
           {"type":"reasoning","text":"q","signature":"a1","provider_options":{"anthropic":{"signature":"a1"}}},
           {"type":"reasoning","text":"","provider_options":{"mistral":{"signature":"s2"}}},
           {"type":"text","text":"Hello"}]},{"role":"user","content":[]}])",
       R"([{"role":"assistant","content":[{"type":"thinking","thinking":[{"type":"text","text":"r"}],"signature":"s1"},)"
       R"({"type":"thinking","thinking":[],"signature":"s2"},)"
       R"({"type":"text","text":"Hello"}]},{"role":"user","content":[]}])"},
      {R"([{"role":"tool","content":[{"type":"tool_result","tool_call_id":"a","tool_name":"f","result":"plain"},
           {"type":"tool_result","tool_call_id":"b","tool_name":"f","result":{"x":1}}]},{"role":"tool","content":[]}])",
       R"([{"role":"tool","tool_call_id":"a","content":"plain"},{"role":"tool","tool_call_id":"b","content":"{\"x\":1}"}])"},
      {"[]", "[]"},
  };
  // Further rules the rows fix: a tool call with null input sends "{}" as its arguments; reasoning
  // without a signature is dropped; each tool result becomes a message of its own, strings as they
  // are and other values as JSON text; and a tool message without results gives no message.
  for (const auto& c : cases) EXPECT_EQ(messages(c.prompt), c.messages) << c.prompt;
}

// Images and PDFs by URL go as URLs, base64 files as data URLs; what the
// service cannot carry is left out with a warning naming the part's kind
// (never a null entry).
TEST(MistralMessages, UserPartsByUrlAndWhatCannotBeCarried) {
  // The user message mixes parts that can be sent with parts that cannot, so the test also shows
  // that a dropped part leaves its neighbours and their order alone.
  std::vector<drelvo::core::Warning> warnings;
  EXPECT_EQ(messages(R"([{"role":"user","content":[{"type":"reasoning","text":"r"},{"type":"text","text":"t"},
      {"type":"file_url","url":"https://x/a.png","media_type":"image/png"},
      {"type":"file_url","url":"https://x/a.pdf","media_type":"application/pdf"},
      {"type":"file_url","url":"https://x/a.csv","media_type":"text/csv"},
      {"type":"file_base64","data":"aGk=","media_type":"image/png"},
      {"type":"file_base64","data":"aGk=","media_type":"application/pdf"},
      {"type":"file_reference","media_type":"application/pdf","reference":{"mistral":"f"}},
      {"type":"tool_call","tool_call_id":"t","tool_name":"f","input":null},
      {"type":"tool_result","tool_call_id":"t","tool_name":"f","result":{"ok":true}}]}])",
                     &warnings),
            R"([{"role":"user","content":[{"type":"text","text":"t"},)"
            R"({"type":"image_url","image_url":"https://x/a.png"},)"
            R"({"type":"document_url","document_url":"https://x/a.pdf"},)"
            R"({"type":"image_url","image_url":"data:image/png;base64,aGk="},)"
            R"({"type":"document_url","document_url":"data:application/pdf;base64,aGk="}]}])");
  std::vector<std::string> features;
  // std::get throws if a warning is of another kind, so this line also checks that each one is
  // Unsupported.
  for (const auto& w : warnings) features.push_back(std::get<drelvo::core::Warning::Unsupported>(w.value).feature);
  // The names follow the order of the parts. "file_url part" appears once, for the CSV, since the
  // image and PDF links are sent. The file reference is refused although it has an entry for
  // mistral.
  EXPECT_EQ(features, (std::vector<std::string>{"reasoning part", "file_url part", "file_reference part", "tool_call part",
                                                "tool_result part"}));
}

TEST(MistralRequest, Settings) {
  auto o = drelvo::test::user_says("hi");
  // Unset options write nothing, and stream is written only when true, so a plain call has no
  // stream member.
  EXPECT_EQ(mistral_settings(o), "{}");
  EXPECT_EQ(mistral_settings(o, true), R"({"stream":true})");

  o.max_output_tokens = 100;
  o.temperature = 0.5;
  // Set but unusual values still reach the body: NAN here and INFINITY below are written as null,
  // since JSON has no form for them, and the empty stop list as [].
  o.top_p = NAN;
  o.stop_sequences = std::vector<std::string>{};
  o.seed = 42;
  o.frequency_penalty = 0.1;
  o.presence_penalty = INFINITY;
  o.top_k = 3;
  // Neither the reasoning effort nor the provider options set next show up in the expected body.
  o.reasoning = drelvo::core::ReasoningEffort::High;
  o.provider_options = drelvo::core::StringMap<Json>{{"mistral", parse_json_value(R"({"safePrompt":true})")}};
  EXPECT_EQ(mistral_settings(o, true),
            R"({"stream":true,"max_tokens":100,"temperature":0.5,"top_p":null,"top_k":3,"stop":[],"random_seed":42,)"
            R"("frequency_penalty":0.1,"presence_penalty":null})");

  struct Format {
    drelvo::core::ResponseFormat format;
    const char* body;
  };
  using RF = drelvo::core::ResponseFormat;
  // The braces give kind, schema, name and description. Without a schema, JSON output is asked for
  // as json_object, and name and description are lost. An empty object still counts as a schema. A
  // missing name becomes "response".
  const Format formats[] = {
      {RF{RF::Kind::Text, {}, {}, {}}, "{}"},
      {RF{RF::Kind::Json, {}, "n", "d"}, R"({"response_format":{"type":"json_object"}})"},
      {RF{RF::Kind::Json, parse_json_value(R"({"type":"object"})"), {}, {}},
       R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},"name":"response","strict":false}}})"},
      {RF{RF::Kind::Json, Json::object(), "n", "d"},
       R"({"response_format":{"type":"json_schema","json_schema":{"schema":{},"name":"n","description":"d","strict":false}}})"},
  };
  for (const auto& f : formats) {
    // Fresh options for each format, so that the settings made above stay out of the expected
    // text.
    auto with_format = drelvo::test::user_says("hi");
    with_format.response_format = f.format;
    EXPECT_EQ(mistral_settings(with_format), f.body);
  }
}

// Whether tools are sent is settled before a named choice filters them. With no function tools
// both members are absent, but choosing "h" among f and g leaves "tools":[] with "any".
TEST(MistralRequest, Tools) {
  const auto f = mistral_function_tool("f");
  const auto g = mistral_function_tool("g", false, "does g");
  constexpr const char* kF = R"({"type":"function","function":{"name":"f","parameters":{"type":"object"}}})";
  constexpr const char* kG =
      R"({"type":"function","function":{"name":"g","parameters":{"type":"object"},"description":"does g","strict":false}})";
  // A named choice is expressed by sending just the tools of that name together with "any", the
  // same word as for Required. Duplicates survive the filter: f, g, f with "f" chosen sends f
  // twice. A default-made choice gives "auto".
  struct Case {
    CallOptions options;
    std::string body;
  };
  const Case cases[] = {
      {with_tools({mistral_provider_tool()}, {ToolChoice::Kind::Required, {}}), "{}"},
      {with_tools({}, {ToolChoice::Kind::None, {}}), "{}"},
      {with_tools({f, mistral_provider_tool(), g}, {}), std::string(R"({"tools":[)") + kF + "," + kG + R"(],"tool_choice":"auto"})"},
      {with_tools({f, g}, {ToolChoice::Kind::None, {}}), std::string(R"({"tools":[)") + kF + "," + kG + R"(],"tool_choice":"none"})"},
      {with_tools({f}, {ToolChoice::Kind::Required, {}}), std::string(R"({"tools":[)") + kF + R"(],"tool_choice":"any"})"},
      {with_tools({f, g}, {ToolChoice::Kind::Tool, "f"}), std::string(R"({"tools":[)") + kF + R"(],"tool_choice":"any"})"},
      {with_tools({f, g, f}, {ToolChoice::Kind::Tool, "f"}),
       std::string(R"({"tools":[)") + kF + "," + kF + R"(],"tool_choice":"any"})"},
      {with_tools({f, g}, {ToolChoice::Kind::Tool, "h"}), R"({"tools":[],"tool_choice":"any"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(mistral_settings(c.options), c.body);
}
