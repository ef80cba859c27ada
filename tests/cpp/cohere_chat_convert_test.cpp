/*
 * Checks how a prompt and call options become a Cohere chat request. The message tests turn prompt
 * parts into messages, documents and warnings; the request tests then cover the whole body, the
 * tools with their choice, and the thinking setting. Most cases sit in tables and compare compact
 * JSON text, which fixes member order as well as values. Input that cannot be sent is usually
 * dropped with a warning rather than failing the call, so the warnings are checked beside the
 * output.
 */
#include "providers/cohere/chat_convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo;
using namespace drelvo::providers::cohere;
using core::ContentPart;
using core::Json;
using core::Role;

namespace {

// Takes the parts by value so that they can be moved into the message one by one. Members other
// than role and content keep their defaults.
core::LanguageModelPromptMessage msg(Role role, std::vector<ContentPart> parts) {
  core::LanguageModelPromptMessage m;
  m.role = role;
  for (auto& p : parts) m.content.push_back(std::move(p));
  return m;
}

ContentPart text(const char* t) { return ContentPart::Text{t, std::nullopt}; }
// The string only carries raw bytes here and need not be valid UTF-8; the same holds for file()
// below, which one case uses with a stray 0xFF byte.
ContentPart image(const char* media_type, std::string bytes) {
  return ContentPart::Image{core::Bytes(bytes.begin(), bytes.end()), media_type, std::nullopt};
}
ContentPart file(const char* media_type, std::string bytes, std::optional<std::string> filename = std::nullopt) {
  return ContentPart::File{core::Bytes(bytes.begin(), bytes.end()), media_type, std::move(filename), std::nullopt};
}
// A null input stands for a call without arguments, which the converter sends as "{}" and not as
// "null".
ContentPart call(const char* id, const char* name, Json input) {
  return ContentPart::ToolCall{id, name, std::move(input), std::nullopt, std::nullopt};
}
ContentPart result(const char* id, Json value) {
  ContentPart::ToolResult r;
  r.tool_call_id = id;
  r.result = std::move(value);
  return r;
}

// Wrapping the list in one JSON value gives a single text to compare, and an empty list gives
// "[]".
std::string compact(const std::vector<Json>& values) { return core::to_json_text(Json(values)); }

core::CallOptions options_with(std::vector<core::LanguageModelPromptMessage> prompt = {}) {
  core::CallOptions o;
  o.prompt = std::move(prompt);
  return o;
}

// Tools made here are marked strict, and the expected warning counts rely on that: two function
// tools give two warnings even when nothing else is wrong.
core::Tool function_tool(const char* name, std::optional<std::string> description = std::nullopt) {
  core::FunctionTool f;
  f.name = name;
  f.description = std::move(description);
  f.input_schema = Json{{"type", "object"}};
  f.strict = true;
  return core::Tool{f};
}

// The name "x" is fixed because the warning for such a tool quotes its id, as in "provider-defined
// tool p.search".
core::Tool provider_tool(const char* id) { return core::Tool{core::ProviderTool{id, "x", Json::object()}}; }

}  // namespace

TEST(CohereMessages, Cases) {
  struct Case {
    const char* name;
    std::vector<core::LanguageModelPromptMessage> prompt;
    // Shape rules for content: a system message with one usable text is a plain string, with two
    // it is an array, and with none it is "". A user message stays a joined string until an image
    // appears; then it becomes an array in part order and empty texts are dropped. A user message
    // whose parts all go elsewhere is still sent with "" as content, but a tool message without
    // results yields no message at all.
    const char* messages;
    // Text files leave the message and are gathered in one list for the whole prompt. The title
    // comes from the file name and is left out when there is none.
    const char* documents;
    // A row that leaves this out expects no warnings, so parts dropped silently, such as reasoning
    // in an assistant message or an image in a system one, are pinned as silent.
    std::string warnings = "";  // the features of the warnings, joined by ","
  };
  // Two values are easy to confuse: a null tool input becomes "{}", while a null tool result
  // becomes "null". A string input is sent as JSON with its quotes, but a string result is sent
  // bare. When an assistant message has tool calls, its text moves to tool_plan, and an empty text
  // leaves that key out. Media types are matched with case, so "Image/JPEG" is not an image and
  // only gives a warning.
  const Case cases[] = {
      {"empty prompt", {}, "[]", "[]"},
      {"system texts each a part, blank ones and other parts left out",
       {msg(Role::System, {text("a"), image("image/png", "x"), text(" "), text("b")}), msg(Role::System, {text("c")}),
        msg(Role::System, {})},
       R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},{"role":"system","content":"c"},)"
       R"({"role":"system","content":""}])",
       "[]"},
      {"user texts joined", {msg(Role::User, {text("a"), text("b")})}, R"([{"role":"user","content":"ab"}])", "[]"},
      {"an image makes the content an array in part order",
       {msg(Role::User, {text("a"), image("image/png", "hi"), text(""), text("b")})},
       R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:image/png;base64,aGk="}},{"type":"text","text":"b"}]}])",
       "[]"},
      {"empty image bytes end the url at the comma",
       {msg(Role::User, {text(""), image("image/x", "")})},
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/x;base64,"}}]}])", "[]"},
      {"image files are images, by exact top-level type",
       {msg(Role::User, {file("image/jpeg", "a"), file("image", "b"), file("Image/JPEG", "c")})},
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,YQ=="}},{"type":"image_url","image_url":{"url":"data:image;base64,Yg=="}}]}])",
       "[]", "file part"},
      {"text files become documents; bad UTF-8 is replaced; other files are left out with a warning",
       {msg(Role::User, {file("application/pdf", "doc", "a.pdf")}),
        msg(Role::User, {text("q"), file("text/plain", "x\xffy", "a.txt"),
                         ContentPart::FileBase64{"aGk=", "text/markdown", std::nullopt, std::nullopt},
                         ContentPart::FileBase64{"JVBERg==", "application/pdf", "b.pdf", std::nullopt}})},
       R"([{"role":"user","content":""},{"role":"user","content":"q"}])",
       R"([{"data":{"text":"x)" "\xEF\xBF\xBD" R"(y","title":"a.txt"}},{"data":{"text":"hi"}}])",
       "file part,file_base64 part"},
      {"images by URL and in base64 go into the message",
       {msg(Role::User, {ContentPart::FileUrl{"https://a/i.png", "image/png", std::nullopt},
                         ContentPart::FileBase64{"aGk=", "image/png", std::nullopt, std::nullopt}})},
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://a/i.png"}},{"type":"image_url","image_url":{"url":"data:image/png;base64,aGk="}}]}])",
       "[]"},
      {"what a user message cannot carry is left out with a warning",
       {msg(Role::User, {result("c", "r"), ContentPart::FileUrl{"https://a/d.pdf", "application/pdf", std::nullopt},
                         ContentPart::Reasoning{"r", std::nullopt, std::nullopt}})},
       R"([{"role":"user","content":""}])", "[]", "tool_result part,file_url part,reasoning part"},
      {"assistant text",
       {msg(Role::Assistant, {text("a"), ContentPart::Reasoning{"r", std::nullopt, std::nullopt}, text("b")}),
        msg(Role::Assistant, {})},
       R"([{"role":"assistant","content":"ab"},{"role":"assistant","content":""}])", "[]"},
      {"with tool calls the text goes as the tool plan",
       {msg(Role::Assistant, {text("plan"), call("c1", "f", Json()), call("c2", "g", Json{{"a", 1}}),
                              call("c3", "h", Json("s"))}),
        msg(Role::Assistant, {text(""), call("c4", "f", Json())})},
       R"([{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}},{"id":"c2","type":"function","function":{"name":"g","arguments":"{\"a\":1}"}},{"id":"c3","type":"function","function":{"name":"h","arguments":"\"s\""}}],"tool_plan":"plan"},)"
       R"({"role":"assistant","tool_calls":[{"id":"c4","type":"function","function":{"name":"f","arguments":"{}"}}]}])",
       "[]"},
      {"one tool message per result",
       {msg(Role::Tool, {result("a", "plain"), text("skipped"), result("b", Json{{"k", 1}}), result("c", Json())}),
        msg(Role::Tool, {text("none")})},
       R"([{"role":"tool","content":"plain","tool_call_id":"a"},{"role":"tool","content":"{\"k\":1}","tool_call_id":"b"},{"role":"tool","content":"null","tool_call_id":"c"}])",
       "[]"},
  };
  for (const auto& c : cases) {
    const auto out = convert_cohere_messages(c.prompt);
    EXPECT_EQ(compact(out.messages), c.messages) << c.name;
    EXPECT_EQ(compact(out.documents), c.documents) << c.name;
    std::string features;
    // std::get throws if a warning is of another kind, so this loop also checks that all of them
    // are Unsupported. The order of the features follows the order of the warnings.
    for (const auto& w : out.warnings)
      features += (features.empty() ? "" : ",") + std::get<core::Warning::Unsupported>(w.value).feature;
    EXPECT_EQ(features, c.warnings) << c.name;
  }
}

// Both helpers answer with an empty optional instead of throwing when the input does not fit. A
// text part needs the type "text" and a string under "text"; a number there, or a value that is no
// object, gives nothing.
TEST(CohereMessages, ExtractTextPart) {
  EXPECT_EQ(cohere_extract_text_part(Json{{"type", "text"}, {"text", "a"}}), "a");
  EXPECT_FALSE(cohere_extract_text_part(Json{{"type", "image_url"}, {"text", "a"}}));
  EXPECT_FALSE(cohere_extract_text_part(Json{{"type", "text"}, {"text", 1}}));
  EXPECT_FALSE(cohere_extract_text_part(Json("text")));
  EXPECT_FALSE(cohere_assistant_tool_call(text("a")));
}

TEST(CohereRequest, MinimalBodies) {
  auto o = options_with({msg(Role::User, {text("hi")})});
  o.tool_choice.kind = core::ToolChoice::Kind::Required;  // without tools: ignored
  // The builder does not merge the overrides into the body, so "x" must not show up below.
  o.body_overrides = Json{{"x", 1}};
  EXPECT_EQ(core::to_json_text(build_cohere_request_body("command-a", o, false).body),
            R"({"model":"command-a","messages":[{"role":"user","content":"hi"}]})");
  // "stream" is written only when streaming is asked for; the call above has no "stream":false.
  EXPECT_EQ(core::to_json_text(build_cohere_request_body("command-a", o, true).body),
            R"({"model":"command-a","messages":[{"role":"user","content":"hi"}],"stream":true})");
}

TEST(CohereRequest, EveryMemberInOrder) {
  // The only part is a text file, so the content is empty and the file's text appears under
  // "documents".
  auto o = options_with({msg(Role::User, {file("text/plain", "d")})});
  o.max_output_tokens = 100;
  // JSON has no NaN or infinity. Both this value and the infinite presence penalty below come out
  // as null, with their keys kept.
  o.temperature = std::numeric_limits<double>::quiet_NaN();
  o.top_p = 0.5;
  o.top_k = 40;
  // The largest unsigned 64-bit value; going through a signed integer or a double on the way would
  // change its digits.
  o.seed = 18446744073709551615ull;
  // An empty list is still a set value and is sent as [], unlike an absent one.
  o.stop_sequences = std::vector<std::string>{};
  o.frequency_penalty = 0.25;
  o.presence_penalty = std::numeric_limits<double>::infinity();
  // Without a schema the "json_schema" member is null. The name "n" and description "d" do not
  // reach the body.
  o.response_format = core::ResponseFormat{core::ResponseFormat::Kind::Json, std::nullopt, "n", "d"};
  o.tools = std::vector<core::Tool>{function_tool("f", "does f"), provider_tool("p.search")};
  o.tool_choice.kind = core::ToolChoice::Kind::None;
  // The budget of 9830 is sent as it stands although max_output_tokens is only 100: the builder
  // does not fit one to the other.
  o.reasoning = core::ReasoningEffort::Medium;
  const auto r = build_cohere_request_body("m", o, true);
  EXPECT_EQ(core::to_json_text(r.body),
            R"({"model":"m","messages":[{"role":"user","content":""}],"stream":true,"documents":[{"data":{"text":"d"}}],)"
            R"("max_tokens":100,"temperature":null,"p":0.5,"k":40,"seed":18446744073709551615,"stop_sequences":[],)"
            R"("frequency_penalty":0.25,"presence_penalty":null,"response_format":{"type":"json_object","json_schema":null},)"
            R"("tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object"},"description":"does f"}}],)"
            R"("tool_choice":"NONE","thinking":{"type":"enabled","token_budget":9830}})");
  // Warnings follow the order of the tools: first the strict function tool, then the provider
  // tool, which is also missing from "tools".
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(std::get<core::Warning::Unsupported>(r.warnings[0].value).feature, "strict");
  EXPECT_EQ(std::get<core::Warning::Unsupported>(r.warnings[1].value).feature, "provider-defined tool p.search");

  o.response_format = core::ResponseFormat{core::ResponseFormat::Kind::Json, Json{{"type", "object"}}, {}, {}};
  EXPECT_EQ(build_cohere_request_body("m", o, false).body["response_format"],
            (Json{{"type", "json_object"}, {"json_schema", {{"type", "object"}}}}));
  // A default response format asks for nothing special, so the key disappears instead of being
  // sent with some plain value.
  o.response_format = core::ResponseFormat{};
  EXPECT_FALSE(build_cohere_request_body("m", o, false).body.contains("response_format"));
}

TEST(CohereRequest, ToolsAndChoice) {
  using Kind = core::ToolChoice::Kind;
  struct Case {
    const char* name;
    std::vector<core::Tool> tools;
    Kind kind;
    const char* tool_name;
    const char* tools_json;  // nullptr: no "tools"
    const char* choice;      // nullptr: no "tool_choice"
    std::size_t warnings;  // the helper's tools are strict, which Cohere does not take per tool
  };
  // A choice is sent only when at least one function tool was given: two provider tools with
  // Required yield neither "tools" nor "tool_choice". Naming a tool narrows the list and sends
  // REQUIRED, so asking for "g" among f, g and g keeps both g entries, yet all three tools still
  // warn. A name that matches nothing leaves an empty list, and REQUIRED is still sent.
  const Case cases[] = {
      {"no tools", {}, Kind::Required, "", nullptr, nullptr, 0},
      {"only provider tools", {provider_tool("a.b"), provider_tool("c.d")}, Kind::Required, "", nullptr, nullptr, 2},
      {"auto", {function_tool("f"), function_tool("g")}, Kind::Auto, "",
       R"([{"type":"function","function":{"name":"f","parameters":{"type":"object"}}},{"type":"function","function":{"name":"g","parameters":{"type":"object"}}}])",
       nullptr, 2},
      {"required", {function_tool("f")}, Kind::Required, "",
       R"([{"type":"function","function":{"name":"f","parameters":{"type":"object"}}}])", "REQUIRED", 1},
      {"named keeps every match", {function_tool("f"), function_tool("g"), function_tool("g", "again")}, Kind::Tool, "g",
       R"([{"type":"function","function":{"name":"g","parameters":{"type":"object"}}},{"type":"function","function":{"name":"g","parameters":{"type":"object"},"description":"again"}}])",
       "REQUIRED", 3},
      {"named without a match", {function_tool("f")}, Kind::Tool, "zz", "[]", "REQUIRED", 1},
  };
  for (const auto& c : cases) {
    // An empty vector is passed as an absent list, so the "no tools" row covers the absent case
    // and not a list that is present but empty.
    const auto out = prepare_cohere_tools(c.tools.empty() ? std::nullopt : std::optional(c.tools),
                                          core::ToolChoice{c.kind, c.tool_name});
    EXPECT_EQ(out.warnings.size(), c.warnings) << c.name;
    // "-" marks an absent value on both sides, so a null pointer in the row matches an empty
    // optional and a failure prints something readable.
    EXPECT_EQ(out.tools ? core::to_json_text(*out.tools) : "-", c.tools_json ? c.tools_json : "-") << c.name;
    EXPECT_EQ(out.tool_choice ? out.tool_choice->get<std::string>() : "-", c.choice ? c.choice : "-") << c.name;
  }
}

TEST(CohereRequest, Thinking) {
  using E = core::ReasoningEffort;
  struct Case {
    std::optional<E> effort;
    const char* options;  // the provider options, or nullptr
    const char* thinking;
  };
  // A "thinking" key under "cohere" wins over the effort, even when it is null: effort None with a
  // null gives "enabled". Its type defaults to "enabled" when missing or not a string, but an
  // empty string is kept. Only "tokenBudget" is read, not "token_budget", and a negative or
  // fractional budget is dropped. If "cohere" has no such key, or is no object, the effort decides
  // as usual. The provider name is matched with case, so "Cohere" is ignored.
  const Case cases[] = {
      {std::nullopt, nullptr, "-"},
      {E::ProviderDefault, nullptr, "-"},
      {E::None, nullptr, R"({"type":"disabled"})"},
      {E::Minimal, nullptr, R"({"type":"enabled","token_budget":1024})"},
      {E::Low, nullptr, R"({"type":"enabled","token_budget":3277})"},
      {E::Medium, nullptr, R"({"type":"enabled","token_budget":9830})"},
      {E::High, nullptr, R"({"type":"enabled","token_budget":19661})"},
      {E::XHigh, nullptr, R"({"type":"enabled","token_budget":29491})"},
      {E::None, R"({"cohere":{"thinking":null}})", R"({"type":"enabled"})"},
      {std::nullopt, R"({"cohere":{"thinking":{"type":"disabled","tokenBudget":500}}})",
       R"({"type":"disabled","token_budget":500})"},
      {std::nullopt, R"({"cohere":{"thinking":{"type":"","token_budget":5}}})", R"({"type":""})"},
      {std::nullopt, R"({"cohere":{"thinking":{"type":3,"tokenBudget":-5}}})", R"({"type":"enabled"})"},
      {std::nullopt, R"({"cohere":{"thinking":{"tokenBudget":2.5}}})", R"({"type":"enabled"})"},
      {std::nullopt, R"({"cohere":{"thinking":{"tokenBudget":99999999999}}})",
       R"({"type":"enabled","token_budget":99999999999})"},
      {E::Medium, R"({"cohere":{"other":1}})", R"({"type":"enabled","token_budget":9830})"},
      {E::None, R"({"cohere":"thinking"})", R"({"type":"disabled"})"},
      {E::ProviderDefault, R"({"Cohere":{"thinking":{}}})", "-"},
  };
  for (const auto& c : cases) {
    std::optional<core::StringMap<Json>> options;
    if (c.options) {
      options.emplace();
      // Kept in a named variable because items() refers into the object, which has to live as long
      // as the loop.
      const Json parsed = core::parse_json_value(c.options);
      for (const auto& [k, v] : parsed.items()) options->insert_or_assign(k, v);
    }
    const auto out = build_cohere_thinking(c.effort, options);
    EXPECT_EQ(out ? core::to_json_text(*out) : "-", c.thinking) << (c.options ? c.options : "effort only");
  }
}
