/*
 * Checks the request body built for an xAI chat call and the warnings that come with it. Call
 * options go through the builder, and the helpers reduce its result to two strings: the body
 * without its model and messages, and the joined warnings. The tests then go through plain
 * settings and provider options, reasoning effort, response formats and tools, and finally an
 * error that aborts the build.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/xai/convert.hpp"
#include "support/chat_support.hpp"

using namespace drelvo::providers::xai;
using drelvo::core::CallOptions;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::ReasoningEffort;
using drelvo::core::to_json_text;
using drelvo::test::user_says;

namespace {

// Both members are plain text, so a test compares the whole outcome at once and a surplus setting
// fails it as surely as a missing one.
struct XaiBuilt {
  std::string settings;  // the body's members after "model" and "messages"
  std::string warnings;  // "feature: details" joined by "; "
};

XaiBuilt xai_build(const CallOptions& options, std::string_view model = "grok-4", bool stream = false) {
  auto request = build_xai_request_body(model, options, stream);
  XaiBuilt out;
  // Members keep the order in which the builder wrote them, so the expected strings depend on that
  // order as well as on the values.
  Json rest = Json::object();
  for (const auto& [k, v] : request.body.items())
    if (k != "model" && k != "messages") rest[k] = v;
  out.settings = to_json_text(rest);
  for (const auto& w : request.warnings) {
    std::visit(
        [&](const auto& u) {
          // The check is made at compile time for each kind of warning, since reading `feature`
          // from a kind without that member would not compile. Such kinds are skipped and leave no
          // trace in `warnings`.
          if constexpr (requires { u.feature; }) {
            if (!out.warnings.empty()) out.warnings += "; ";
            out.warnings += u.feature + (u.details ? ": " + *u.details : "");
          }
        },
        w.value);
  }
  return out;
}

// Replaces the provider options of `o` as a whole, so entries set earlier for other providers are
// lost. The remaining options, such as a response format, are kept.
CallOptions with_xai(const char* json, CallOptions o = user_says("hi")) {
  drelvo::core::StringMap<Json> map;
  map.insert_or_assign("xai", parse_json_value(json));
  o.provider_options = std::move(map);
  return o;
}

// Leaves `strict` and the description unset, so a test that expects them in the body has to set
// them on the returned tool's `FunctionTool`.
drelvo::core::Tool xai_function_tool(const char* name, const char* schema = R"({"type":"object"})") {
  drelvo::core::FunctionTool f;
  f.name = name;
  f.input_schema = parse_json_value(schema);
  return {f};
}

// The id carries the `xai.` prefix and the name does not; the warnings the tests expect show the
// bare form, such as `web_search`.
drelvo::core::Tool xai_provider_tool(const char* name) {
  drelvo::core::ProviderTool p;
  p.id = std::string("xai.") + name;
  p.name = name;
  return {p};
}

}  // namespace

TEST(XaiRequest, SettingsAndWarnings) {
  const CallOptions hi = user_says("hi");
  EXPECT_EQ(xai_build(hi).settings, "{}");
  EXPECT_EQ(xai_build(hi, "grok-4", true).settings, R"({"stream":true,"stream_options":{"include_usage":true}})");
  // Calls the builder directly because `xai_build` strips the two members checked here.
  const auto full = build_xai_request_body("grok-4", hi, false).body;
  EXPECT_EQ(to_json_text(full), R"({"model":"grok-4","messages":[{"role":"user","content":"hi"}]})");

  CallOptions o = hi;
  o.top_k = 3;
  o.frequency_penalty = 0.5;
  // An empty list still counts as set, so it is reported as unsupported just like a filled one.
  o.stop_sequences = std::vector<std::string>{};
  o.max_output_tokens = 1000;
  // JSON has no NaN, so the temperature appears as null in the expected body and is not left out.
  o.temperature = std::nan("");
  o.top_p = 0.5;
  o.seed = 7;
  const XaiBuilt b = xai_build(o);
  EXPECT_EQ(b.warnings, "topK; frequencyPenalty; stopSequences");
  EXPECT_EQ(b.settings, R"({"max_completion_tokens":1000,"temperature":null,"top_p":0.5,"seed":7})");

  // Asking for `topLogprobs` turns `logprobs` on, even over an explicit false. When both spellings
  // of an option are given, the one written first wins: `safeSearch` false before `safe_search`
  // true gives false. A value of the wrong type is dropped, as with `logprobs` "yes", but
  // `reasoningEffort` turns 2 and null into the strings "2" and "null".
  struct Case {
    const char* xai;
    const char* settings;
  } cases[] = {
      {R"({"topLogprobs":5})", R"({"logprobs":true,"top_logprobs":5})"},
      {R"({"logprobs":false,"topLogprobs":2})", R"({"logprobs":true,"top_logprobs":2})"},
      {R"({"logprobs":true})", R"({"logprobs":true})"},
      {R"({"logprobs":"yes"})", "{}"},
      {R"({"parallel_function_calling":false,"parallelFunctionCalling":true})", R"({"parallel_function_calling":false})"},
      {R"({"reasoningEffort":2})", R"({"reasoning_effort":"2"})"},
      {R"({"reasoningEffort":null})", R"({"reasoning_effort":"null"})"},
      {R"({"searchParameters":true})", R"({"search_parameters":{}})"},
      {R"({"searchParameters":{"sources":{"type":"web"},"mode":"on"}})", R"({"search_parameters":{"mode":"on"}})"},
      {R"({"searchParameters":{"mode":"auto","maxSearchResults":5,"sources":[
          {"allowedWebsites":["a.com"],"type":"web","safeSearch":false,"safe_search":true},
          {"type":"x","xHandles":["h"],"postViewCount":3},
          {"type":"x","xHandles":["h"],"includedXHandles":["i"]},
          {"type":"news","allowedWebsites":["a"],"country":"DE"},
          {"type":"WEB","country":"DE"},{"type":"rss","links":["l"]},{"country":"DE"},3]}})",
       R"({"search_parameters":{"mode":"auto","max_search_results":5,"sources":[)"
       R"({"type":"web","allowed_websites":["a.com"],"safe_search":false},)"
       R"({"type":"x","included_x_handles":["h"],"post_view_count":3},{"type":"x","included_x_handles":["i"]},)"
       R"({"type":"news","country":"DE"},{"type":"WEB"},{"type":"rss","links":["l"]},{},{}]}})"},
  };
  // Search sources keep just the fields known for their type, so a news source loses
  // `allowedWebsites`. An unknown type such as `WEB` keeps its type alone, and an entry without a
  // type, or one that is no object, becomes `{}` and still holds its place. `includedXHandles`
  // wins over `xHandles`.
  for (const auto& c : cases) EXPECT_EQ(xai_build(with_xai(c.xai)).settings, c.settings) << c.xai;

  // Options filed under another provider's key have no effect on the body.
  CallOptions other = hi;
  drelvo::core::StringMap<Json> map;
  map.insert_or_assign("openai", parse_json_value(R"({"reasoningEffort":"low"})"));
  other.provider_options = std::move(map);
  EXPECT_EQ(xai_build(other).settings, "{}");
}

TEST(XaiRequest, ReasoningEffort) {
  EXPECT_TRUE(xai_supports_reasoning_effort("grok-4.20"));
  // The refused ids are `grok-4.20`, an optional group of exactly four digits, then `-reasoning`
  // or `-non-reasoning`, matched whole and with case. Three digits (030), five (03091), letters or
  // a further suffix fall outside the pattern, so those models count as supporting the setting.
  for (const char* id : {"grok-4.20-reasoning", "grok-4.20-non-reasoning", "grok-4.20-0309-reasoning",
                         "grok-4.20-0309-non-reasoning"})
    EXPECT_FALSE(xai_supports_reasoning_effort(id)) << id;
  for (const char* id : {"grok-4.20-reasoning-x", "grok-4.20-030-reasoning", "grok-4.20-03091-reasoning",
                         "GROK-4.20-reasoning", "grok-4.20-abcd-reasoning", "grok-3"})
    EXPECT_TRUE(xai_supports_reasoning_effort(id)) << id;

  // The service's scale is narrower than the caller's: `XHigh` is sent as high and `Minimal` as
  // low. `ProviderDefault` sends nothing and so needs no warning, whereas `High` on a model
  // without support is left out with one.
  struct Case {
    ReasoningEffort effort;
    const char* model;
    const char* settings;
    const char* warnings;
  } cases[] = {
      {ReasoningEffort::XHigh, "grok-4", R"({"reasoning_effort":"high"})", ""},
      {ReasoningEffort::Minimal, "grok-4", R"({"reasoning_effort":"low"})", ""},
      {ReasoningEffort::None, "grok-4", R"({"reasoning_effort":"none"})", ""},
      {ReasoningEffort::ProviderDefault, "grok-4.20-reasoning", "{}", ""},
      {ReasoningEffort::High, "grok-4.20-reasoning", "{}", R"(reasoning: reasoning "high" is not supported by this model.)"},
      {ReasoningEffort::High, "grok-4.20-reasoning-beta", R"({"reasoning_effort":"high"})", ""},
  };
  for (const auto& c : cases) {
    CallOptions o = user_says("hi");
    o.reasoning = c.effort;
    const XaiBuilt b = xai_build(o, c.model);
    EXPECT_EQ(b.settings, c.settings) << c.model;
    EXPECT_EQ(b.warnings, c.warnings) << c.model;
  }
  // An effort in the provider options takes precedence over the general one and skips the model
  // check: medium is sent to a model for which high would have been dropped.
  CallOptions o = with_xai(R"({"reasoningEffort":"medium"})");
  o.reasoning = ReasoningEffort::High;
  const XaiBuilt b = xai_build(o, "grok-4.20-reasoning");
  EXPECT_EQ(b.settings, R"({"reasoning_effort":"medium"})");
  EXPECT_EQ(b.warnings, "");
}

TEST(XaiRequest, ResponseFormatAndTools) {
  using RF = drelvo::core::ResponseFormat;
  // Without a schema the format is a plain `json_object` and the name goes unused. With one, the
  // name is sent but the description "d" is not, and the schema keeps its `additionalProperties`,
  // unlike a tool's schema.
  struct Case {
    RF format;
    const char* settings;
  } formats[] = {
      {RF{}, "{}"},
      {RF{RF::Kind::Json, std::nullopt, "n", std::nullopt}, R"({"response_format":{"type":"json_object"}})"},
      {RF{RF::Kind::Json, parse_json_value(R"({"type":"object","additionalProperties":false,"properties":{}})"), "n", "d"},
       R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object","additionalProperties":false,)"
       R"("properties":{}},)"
       R"("name":"n","strict":true}}})"},
  };
  for (const auto& c : formats) {
    CallOptions o = user_says("hi");
    o.response_format = c.format;
    EXPECT_EQ(xai_build(o).settings, c.settings);
    EXPECT_EQ(xai_build(o).warnings, "");
  }
  // Strict only for a schema within the strict rules, and not when the caller says so.
  CallOptions open = user_says("hi");
  // The empty schema has no object at its root, so strict is turned off with a warning that gives
  // the reason and the option to set. The absent name becomes `response`.
  open.response_format = RF{RF::Kind::Json, parse_json_value("{}"), std::nullopt, std::nullopt};
  const char* non_strict = R"({"response_format":{"type":"json_schema","json_schema":{"schema":{},"name":"response","strict":false}}})";
  const XaiBuilt refused = xai_build(open);
  EXPECT_EQ(refused.settings, non_strict);
  EXPECT_NE(refused.warnings.find("the root of the schema is not an object schema"), std::string::npos);
  EXPECT_NE(refused.warnings.find("xai.strictJsonSchema"), std::string::npos);
  // Asking for a non-strict schema yields the same body, but without the warning, since nothing
  // was changed against the caller's wish.
  const XaiBuilt asked = xai_build(with_xai(R"({"strictJsonSchema":false})", open));
  EXPECT_EQ(asked.settings, non_strict);
  EXPECT_EQ(asked.warnings, "");

  CallOptions o = user_says("hi");
  // `additionalProperties` is removed where it is false, at the root, in nested properties and
  // inside `anyOf`, but kept in `b` where it is true.
  auto strict = xai_function_tool(
      "f", R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"object","additionalProperties":false},
              "b":{"additionalProperties":true},"c":{"anyOf":[{"additionalProperties":false}]}}})");
  std::get<drelvo::core::FunctionTool>(strict.value).strict = false;
  std::get<drelvo::core::FunctionTool>(strict.value).description = "d";
  o.tools = std::vector<drelvo::core::Tool>{strict, xai_provider_tool("web_search")};
  XaiBuilt b = xai_build(o);
  EXPECT_EQ(b.settings,
            R"({"tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object","properties":)"
            R"({"a":{"type":"object"},"b":{"additionalProperties":true},"c":{"anyOf":[{}]}}},"description":"d","strict":false}}],)"
            R"("tool_choice":"auto"})");
  EXPECT_EQ(b.warnings, "provider-defined tool web_search");

  // When no function tool is left, both `tools` and `tool_choice` are omitted; a choice without
  // tools would have nothing to refer to.
  o.tools = std::vector<drelvo::core::Tool>{xai_provider_tool("a"), xai_provider_tool("b")};
  b = xai_build(o);
  EXPECT_EQ(b.settings, "{}");
  EXPECT_EQ(b.warnings, "provider-defined tool a; provider-defined tool b");

  o.tools = std::vector<drelvo::core::Tool>{xai_function_tool("g")};
  // The named tool is not in the list, yet the choice is passed on as given.
  o.tool_choice = {drelvo::core::ToolChoice::Kind::Tool, "other"};
  EXPECT_EQ(xai_build(o).settings, R"({"tools":[{"type":"function","function":{"name":"g","parameters":{"type":"object"}}}],)"
                               R"("tool_choice":{"type":"function","function":{"name":"other"}}})");
  o.tool_choice = {drelvo::core::ToolChoice::Kind::None, ""};
  EXPECT_NE(xai_build(o).settings.find(R"("tool_choice":"none")"), std::string::npos);
}

TEST(XaiRequest, MessageErrorFailsTheCall) {
  CallOptions o = user_says("hi");
  // `top_k` by itself would lead only to a warning; the PDF link in the user message makes the
  // build throw, so no request with partial content is returned.
  o.top_k = 1;
  o.prompt.at(0).content.push_back(drelvo::core::ContentPart::FileUrl{"https://x/d.pdf", "application/pdf", {}});
  EXPECT_THROW(build_xai_request_body("grok-4", o, false), drelvo::core::CoreError);
}
