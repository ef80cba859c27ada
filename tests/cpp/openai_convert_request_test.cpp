/*
 * Checks how call options become OpenAI-style chat request bodies and which warnings come with
 * them, for several models, providers and profiles. Each test shapes a CallOptions value with
 * small helpers and sends it through openai_build, which runs both request writers and compares
 * them before it returns the body and flattened warnings. A failure can therefore come from the
 * two writers disagreeing as well as from a test's own expected text. Expected bodies are compared
 * as JSON text, so member order and number form count as much as the values do.
 */
#include <gtest/gtest.h>

#include "support/chat_support.hpp"

#include <cmath>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/openai/convert.hpp"

using namespace drelvo::providers::openai;
using drelvo::core::CallOptions;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;

namespace {

using drelvo::test::user_says;

// Warnings are flattened to strings, so comparing two vectors checks their text, number and order
// at once.
struct OpenAIBuilt {
  Json body;
  std::vector<std::string> warnings;  // "feature: details"
};

// Visits each warning's variant and keeps those that have a feature member. Other alternatives add
// no line, so an empty result means no feature warnings rather than no warnings of any kind.
std::vector<std::string> openai_warning_lines(const std::vector<drelvo::core::Warning>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) {
    std::visit(
        [&](const auto& u) {
          // The requires test is evaluated per alternative because the lambda is generic, so a
          // type without feature skips the push instead of failing to compile. Details are
          // optional: topK without any gives "topK", with no colon after it.
          if constexpr (requires { u.feature; }) out.push_back(u.feature + (u.details ? ": " + *u.details : ""));
        },
        w.value);
  }
  return out;
}

// The request as its value. Without body overrides to merge, the body
// written straight to text must be the value's text with the same warnings,
// or fail with the same error.
OpenAIBuilt openai_build(std::string_view model, const CallOptions& options, bool stream = false,
            std::string_view provider = "openai", const ProviderProfile& profile = {}) {
  // Stays empty when body overrides skip the text writer or when that writer throws. The
  // comparison below runs only if there is a text to compare.
  std::optional<OpenAIChatRequestText> text;
  std::string text_error;
  if (!options.body_overrides) {
    try {
      // This writer takes the model's capabilities as an argument, while build_openai_chat_request
      // below gets just the model name. Both must describe the same model or the comparison means
      // nothing.
      text = write_openai_chat_request_text(model, openai_model_capabilities(model), options, stream, provider,
                                            profile);
    } catch (const drelvo::core::CoreError& e) {
      // Kept instead of reported here, since an error is right if the value writer fails in the
      // same way. Which case it is becomes known only after the second build.
      text_error = e.display();
    }
  }
  try {
    auto request = build_openai_chat_request(model, options, stream, provider, profile);
    if (text) {
      EXPECT_EQ(text->text, to_json_text(request.body));
      EXPECT_EQ(openai_warning_lines(text->warnings), openai_warning_lines(request.warnings));
    }
    // Reached when the value writer succeeded, so an error saved from the text writer shows up
    // here as a mismatch. With overrides the string was never filled and the check passes.
    EXPECT_EQ(text_error, "");
    return OpenAIBuilt{std::move(request.body), openai_warning_lines(request.warnings)};
  } catch (const drelvo::core::CoreError& e) {
    // If the text writer succeeded, text_error is still empty and differs from this error, so a
    // failure in the value writer alone is caught too. With overrides there was no first run to
    // compare with.
    if (!options.body_overrides) {
      EXPECT_EQ(text_error, e.display());
    }
    // Passed on so that a test expecting an error, such as MessageErrorWinsOverWarnings, can still
    // inspect it.
    throw;
  }
}


// Takes the options by value, so the caller's copy stays as it was and can be reused for the next
// case. The JSON must be an object keyed by provider name, and it replaces earlier provider
// options instead of merging with them.
CallOptions with_provider_options(CallOptions o, const char* json) {
  drelvo::core::StringMap<Json> map;
  // Held in a named variable so the value outlives the loop over its items. Before C++23, a
  // temporary inside the range expression could be destroyed before the first pass.
  const Json parsed = parse_json_value(json);
  for (const auto& [k, v] : parsed.items()) map.insert_or_assign(k, v);
  o.provider_options = std::move(map);
  return o;
}

// The body's keys after "model" and "messages", in order, with their values.
std::string settings_of(const Json& body) {
  // Started as an object so that a body with no settings reads "{}", the text many tests expect.
  Json rest = Json::object();
  for (const auto& [k, v] : body.items())
    if (k != "model" && k != "messages") rest[k] = v;
  return to_json_text(rest);
}

// Leaves description and strict unset, so the expected JSON has neither key until a test sets
// them, as Tools does.
drelvo::core::Tool openai_function_tool(const char* name) {
  drelvo::core::FunctionTool f;
  f.name = name;
  f.input_schema = parse_json_value(R"({"type":"object"})");
  return {f};
}

// The id is what varies between tests. It carries the provider and the tool, as in
// "groq.browser_search", and it is the id that turns up in warnings.
drelvo::core::Tool openai_provider_tool(const char* id) { return {drelvo::core::ProviderTool{id, "search", Json::object()}}; }

}  // namespace

TEST(OpenAIRequest, BlockingAndStreamedBodies) {
  const auto blocking = openai_build("gpt-4o", user_says("hi"));
  EXPECT_EQ(to_json_text(blocking.body), R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_TRUE(blocking.warnings.empty());

  // The same streamed call differs by provider: openai also gets stream_options asking for usage,
  // while groq gets the stream flag alone.
  EXPECT_EQ(settings_of(openai_build("gpt-4o", user_says("hi"), true).body),
            R"({"stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_EQ(settings_of(openai_build("llama", user_says("hi"), true, "groq").body), R"({"stream":true})");
}

// Three things decide the key for the token limit: the model, the profile's max_tokens_key and the
// maxCompletionTokens provider option. The table crosses them to show which one wins.
TEST(OpenAIRequest, TokenLimits) {
  auto o = user_says("hi");
  o.max_output_tokens = 100;
  const ProviderProfile no_key;
  ProviderProfile max_tokens;
  max_tokens.max_tokens_key = "max_tokens";
  ProviderProfile unknown_key;
  unknown_key.max_tokens_key = "max_output_tokens";
  // Copied from o after its limit was set, so it carries both 100 and the option's 200. On gpt-4o
  // both are sent under separate keys, on o3 they share one key and 200 wins, and with the
  // max_tokens profile the option is dropped and 100 stays.
  auto extra = with_provider_options(o, R"({"openai":{"maxCompletionTokens":200}})");

  // The unknown_key row shows that an unrecognised profile key is not sent as it stands: gpt-4o
  // falls back to max_tokens, as it does with no profile key.
  struct Case {
    const char* model;
    const CallOptions* options;
    const ProviderProfile* profile;
    const char* settings;
  } cases[] = {
      {"gpt-4o", &o, &no_key, R"({"max_tokens":100})"},
      {"o3-mini", &o, &no_key, R"({"max_completion_tokens":100})"},
      {"o3-mini", &o, &max_tokens, R"({"max_tokens":100})"},
      {"gpt-4o", &o, &unknown_key, R"({"max_tokens":100})"},
      {"gpt-4o", &extra, &no_key, R"({"max_tokens":100,"max_completion_tokens":200})"},
      {"o3", &extra, &no_key, R"({"max_completion_tokens":200})"},
      {"gpt-4o", &extra, &max_tokens, R"({"max_tokens":100})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(settings_of(openai_build(c.model, *c.options, false, "openai", *c.profile).body), c.settings) << c.model;

  const CallOptions none = user_says("hi");
  // None of these is a non-negative JSON integer, and each is ignored without an error. Even 200.0
  // is refused, because it is written as a floating-point number.
  for (const char* value : {"200.0", R"("200")", "-5", "null", "true"})
    EXPECT_EQ(settings_of(openai_build("gpt-4o", with_provider_options(none, (std::string(R"({"openai":{"maxCompletionTokens":)") + value + "}}").c_str())).body),
              "{}")
        << value;
  // A limit beyond 32 bits holds at the largest one instead of wrapping to 1.
  EXPECT_EQ(settings_of(openai_build("gpt-4o", with_provider_options(none, R"({"openai":{"maxCompletionTokens":4294967297}})")).body),
            R"({"max_completion_tokens":4294967295})");
}

// Sets all four sampling options and checks which survive on each kind of model. The warnings must
// come in the order of all_four, since the vectors are compared whole.
TEST(OpenAIRequest, SamplingOnReasoningModels) {
  auto o = user_says("hi");
  o.temperature = 0.5;
  o.top_p = 0.9;
  o.frequency_penalty = 0.1;
  o.presence_penalty = 0.2;
  const std::vector<std::string> all_four = {
      "temperature: temperature is not supported for reasoning models", "topP: topP is not supported for reasoning models",
      "frequencyPenalty: frequencyPenalty is not supported for reasoning models",
      "presencePenalty: presencePenalty is not supported for reasoning models"};

  const auto o3 = openai_build("o3", o);
  EXPECT_EQ(settings_of(o3.body), "{}");
  EXPECT_EQ(o3.warnings, all_four);

  // Effort "none" brings back temperature and top_p on gpt-5.1, but the two penalties are still
  // dropped with a warning. On gpt-5 the same effort changes nothing and all four are refused.
  auto effort_none = o;
  effort_none.reasoning = drelvo::core::ReasoningEffort::None;
  const auto gpt51 = openai_build("gpt-5.1", effort_none);
  EXPECT_EQ(settings_of(gpt51.body), R"({"temperature":0.5,"top_p":0.9,"reasoning_effort":"none"})");
  EXPECT_EQ(gpt51.warnings, (std::vector<std::string>{all_four[2], all_four[3]}));
  EXPECT_EQ(openai_build("gpt-5", effort_none).warnings, all_four);

  const auto chat_model = openai_build("gpt-4o", o);
  EXPECT_EQ(settings_of(chat_model.body), R"({"temperature":0.5,"top_p":0.9,"frequency_penalty":0.1,"presence_penalty":0.2})");

  // The dated suffix shows that the model need not be named exactly "gpt-4o-search-preview" to be
  // recognised. Temperature is the one setting removed here.
  const auto search = openai_build("gpt-4o-search-preview-2025-03-11", o);
  EXPECT_EQ(settings_of(search.body), R"({"top_p":0.9,"frequency_penalty":0.1,"presence_penalty":0.2})");
  EXPECT_EQ(search.warnings, std::vector<std::string>{
                                 "temperature: temperature is not supported for the search preview models and has been removed."});

  // JSON has no NaN, so the member is written as null instead of being left out. top_k is given as
  // 40 but appears as 40.0, since it is written as a floating-point number.
  auto nan = user_says("hi");
  nan.temperature = std::nan("");
  nan.top_k = 40;
  EXPECT_EQ(settings_of(openai_build("gpt-4o", nan, false, "deepseek").body), R"({"top_k":40.0,"temperature":null})");
  // OpenAI's own service, direct or on Azure, takes no top_k: a warning says so.
  for (const char* provider : {"openai", "azure"}) {
    const auto own = openai_build("gpt-4o", nan, false, provider);
    EXPECT_EQ(settings_of(own.body), R"({"temperature":null})");
    EXPECT_EQ(own.warnings, std::vector<std::string>{"topK"});
  }
}

// The token key, the temperature and the system role together show how a model was treated. A
// reasoning model uses max_completion_tokens and drops temperature; a chat model uses max_tokens
// and keeps it.
TEST(OpenAIRequest, ForcedReasoningAndSystemMode) {
  auto o = user_says("hi");
  drelvo::core::LanguageModelPromptMessage system;
  system.role = drelvo::core::Role::System;
  system.content.push_back(drelvo::core::ContentPart::Text{"be brief", std::nullopt});
  // Placed ahead of the user message, so messages[0] below is the system message unless the mode
  // removes it.
  o.prompt.insert(o.prompt.begin(), system);
  o.temperature = 0.5;
  o.max_output_tokens = 10;

  const auto forced = openai_build("gpt-4o", with_provider_options(o, R"({"openai":{"forceReasoning":true}})"));
  EXPECT_EQ(forced.body["messages"][0]["role"], "developer");
  EXPECT_EQ(settings_of(forced.body), R"({"max_completion_tokens":10})");
  EXPECT_EQ(forced.warnings.size(), 1u);

  // Turning reasoning off changes how o3's settings are written but not its system role, which
  // stays "developer". The two are decided separately.
  const auto unforced = openai_build("o3", with_provider_options(o, R"({"openai":{"forceReasoning":false}})"));
  EXPECT_EQ(unforced.body["messages"][0]["role"], "developer");
  EXPECT_EQ(settings_of(unforced.body), R"({"max_tokens":10,"temperature":0.5})");
  EXPECT_TRUE(unforced.warnings.empty());

  // An unknown string such as "other" gives "system", while a value that is not a string, such as
  // 1, is treated as if the option were absent and leaves o3's default, "developer".
  struct Case {
    const char* mode;
    const char* role;  // empty when the system message is removed
  } modes[] = {{R"("developer")", "developer"}, {R"("remove")", ""}, {R"("system")", "system"},
               {R"("other")", "system"}, {"1", "developer"}};
  for (const auto& c : modes) {
    // The temporary string behind c_str() lives until the end of the whole expression, so the
    // pointer is valid while with_provider_options parses it.
    const auto b = openai_build("o3", with_provider_options(o, (std::string(R"({"openai":{"systemMessageMode":)") + c.mode + "}}").c_str()));
    if (*c.role) EXPECT_EQ(b.body["messages"][0]["role"], c.role) << c.mode;
    else EXPECT_EQ(b.body["messages"].size(), 1u) << c.mode;
  }
}

// Covers where the effort comes from and when it is sent, then how provider options are picked by
// provider and renamed for the wire.
TEST(OpenAIRequest, ReasoningEffortAndProviderOptions) {
  auto o = user_says("hi");
  o.reasoning = drelvo::core::ReasoningEffort::Medium;
  EXPECT_EQ(settings_of(openai_build("o3", o).body), R"({"reasoning_effort":"medium"})");
  EXPECT_EQ(settings_of(openai_build("deepseek-reasoner", o, false, "deepseek").body), R"({"reasoning_effort":"medium"})");
  // OpenAI's chat models refuse the setting: left out, with a word.
  for (const char* model : {"gpt-4o-mini", "gpt-4o", "gpt-4.1", "gpt-5-chat-latest"}) {
    o.reasoning = drelvo::core::ReasoningEffort::None;
    const auto refused = openai_build(model, o);
    EXPECT_EQ(settings_of(refused.body), "{}") << model;
    EXPECT_EQ(refused.warnings, std::vector<std::string>{"reasoning: reasoning \"none\" is not supported by this model."})
        << model;
  }
  // The caller's own wire option and a forced reasoning model still send it.
  EXPECT_EQ(settings_of(openai_build("gpt-4o", with_provider_options(o, R"({"openai":{"forceReasoning":true}})")).body),
            R"({"reasoning_effort":"none"})");
  // The call asks for low and the provider option for high, and the provider option wins even on
  // gpt-4o, which refuses the call's own setting.
  o.reasoning = drelvo::core::ReasoningEffort::Low;
  EXPECT_EQ(settings_of(openai_build("gpt-4o", with_provider_options(o, R"({"openai":{"reasoningEffort":"high"}})")).body),
            R"({"reasoning_effort":"high"})");
  // A number in this option is turned into text, so 3 goes out as "3".
  EXPECT_EQ(settings_of(openai_build("gpt-4o", with_provider_options(o, R"({"openai":{"reasoningEffort":3}})")).body),
            R"({"reasoning_effort":"3"})");
  // ProviderDefault adds no member, which leaves the choice to the service.
  o.reasoning = drelvo::core::ReasoningEffort::ProviderDefault;
  EXPECT_EQ(settings_of(openai_build("gpt-4o", o).body), "{}");

  // The entry under the name of the provider in use supplies the value: "a" for groq and "b" for
  // openai. A groq entry by itself adds nothing to an openai request.
  const auto both = with_provider_options(user_says("hi"), R"({"groq":{"user":"a"},"openai":{"user":"b"}})");
  EXPECT_EQ(settings_of(openai_build("m", both, false, "groq").body), R"({"user":"a"})");
  EXPECT_EQ(settings_of(openai_build("m", both, false, "openai").body), R"({"user":"b"})");
  EXPECT_EQ(settings_of(openai_build("m", with_provider_options(user_says("hi"), R"({"groq":{"store":true}})")).body), "{}");

  // Members come out in the converter's own order: topLogprobs is given first but top_logprobs is
  // written last. Null, false and empty containers are forwarded rather than taken as unset.
  // reasoningFormat is left out here and sent for groq in the next check.
  const auto pass = with_provider_options(user_says("hi"), R"({"openai":{"topLogprobs":2,"logitBias":{"1":-100},
      "user":null,"parallelToolCalls":false,"textVerbosity":"low","store":true,"metadata":{"a":"b"},"prediction":{},
      "promptCacheKey":"k","promptCacheRetention":"24h","promptCacheOptions":[],"safetyIdentifier":"s","logprobs":true,
      "reasoningFormat":"parsed"}})");
  EXPECT_EQ(settings_of(openai_build("m", pass).body),
            R"({"logit_bias":{"1":-100},"user":null,"parallel_tool_calls":false,"verbosity":"low","store":true,)"
            R"("metadata":{"a":"b"},"prediction":{},"prompt_cache_key":"k","prompt_cache_retention":"24h",)"
            R"("prompt_cache_options":[],"safety_identifier":"s","logprobs":true,"top_logprobs":2})");
  EXPECT_EQ(settings_of(openai_build("m", with_provider_options(user_says("hi"), R"({"openai":{"reasoningFormat":"parsed"}})"),
                              false, "groq")
                            .body),
            R"({"reasoning_format":"parsed"})");
}

// Follows one JSON format through strict, non-strict, schemaless and refused forms. The same o is
// changed between cases, so their order matters.
TEST(OpenAIRequest, ResponseFormats) {
  auto o = user_says("hi");
  // Meets the strict rules: every property is listed in required and additionalProperties is
  // false.
  const char* strict_ready =
      R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a"],"additionalProperties":false})";
  o.response_format = drelvo::core::ResponseFormat{drelvo::core::ResponseFormat::Kind::Json,
                                                   parse_json_value(strict_ready), std::nullopt, std::nullopt};
  // No name was given, so the wire format gets "response" in its place.
  const auto strict = openai_build("gpt-4o", o);
  EXPECT_EQ(settings_of(strict.body), std::string(R"({"response_format":{"type":"json_schema","json_schema":{"schema":)") +
                                          strict_ready + R"(,"name":"response","strict":true}}})");
  EXPECT_TRUE(strict.warnings.empty());

  // A schema outside the strict rules goes unchanged and non-strict, with the reason.
  o.response_format->schema = parse_json_value(R"({"type":"object"})");
  const auto open = openai_build("gpt-4o", o);
  EXPECT_EQ(settings_of(open.body),
            R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},"name":"response","strict":false}}})");
  EXPECT_EQ(open.warnings, std::vector<std::string>{
                               "responseFormat: the schema was sent unchanged with \"strict\": false, as the object at "
                               "\"#\" does not set \"additionalProperties\": false (provider option "
                               "openai.strictJsonSchema: false asks for this without a warning)"});
  // Setting strictJsonSchema to false asks for the non-strict form on purpose, so the same schema
  // that warned above now passes without a warning.
  auto named = o;
  named.response_format->name = "n";
  named.response_format->description = "d";
  const auto asked = openai_build("gpt-4o", with_provider_options(named, R"({"openai":{"strictJsonSchema":false}})"));
  EXPECT_EQ(settings_of(asked.body),
            R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},"name":"n","description":"d","strict":false}}})");
  EXPECT_TRUE(asked.warnings.empty());
  // The option also holds for a schema that could have been strict: it is sent with strict false.
  o.response_format->schema = parse_json_value(strict_ready);
  EXPECT_EQ(settings_of(openai_build("gpt-4o", with_provider_options(o, R"({"openai":{"strictJsonSchema":false}})")).body),
            std::string(R"({"response_format":{"type":"json_schema","json_schema":{"schema":)") + strict_ready +
                R"(,"name":"response","strict":false}}})");
  // Puts the loose schema back, because the copies and groq cases below rely on it.
  o.response_format->schema = parse_json_value(R"({"type":"object"})");

  auto no_schema = o;
  no_schema.response_format->schema.reset();
  EXPECT_EQ(settings_of(openai_build("gpt-4o", no_schema).body), R"({"response_format":{"type":"json_object"}})");

  // With structuredOutputs off the schema is dropped and plain JSON mode is asked for, so the
  // warning is the caller's one sign that the schema is not in force.
  const auto unstructured = openai_build("m", with_provider_options(o, R"({"groq":{"structuredOutputs":false}})"), false, "groq");
  EXPECT_EQ(settings_of(unstructured.body), R"({"response_format":{"type":"json_object"}})");
  EXPECT_EQ(unstructured.warnings,
            std::vector<std::string>{"responseFormat: JSON response format schema is only supported with structuredOutputs"});
  EXPECT_EQ(settings_of(openai_build("m", with_provider_options(o, R"({"groq":{"strictJsonSchema":false}})"), false, "groq").body),
            R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},"name":"response","strict":false}}})");
  const auto groq = openai_build("m", o, false, "groq");
  EXPECT_EQ(settings_of(groq.body),
            R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},"name":"response","strict":false}}})");
  // An assertion that ends the test on failure, because the next line indexes the first warning
  // and must not run on an empty vector.
  ASSERT_EQ(groq.warnings.size(), 1u);
  EXPECT_NE(groq.warnings[0].find("groq.strictJsonSchema"), std::string::npos);

  ProviderProfile unsupported;
  unsupported.supports_response_format = false;
  const auto refused = openai_build("m", o, false, "x", unsupported);
  EXPECT_EQ(settings_of(refused.body), "{}");
  EXPECT_EQ(refused.warnings, std::vector<std::string>{"responseFormat: response_format is not supported by this provider"});
  // A default response format asks for nothing special, so even a provider without response_format
  // support gives no warning.
  auto text = user_says("hi");
  text.response_format = drelvo::core::ResponseFormat{};
  EXPECT_TRUE(openai_build("m", text, false, "x", unsupported).warnings.empty());
}

// DeepSeek takes JSON mode only, with "json" in the prompt: the schema goes
// in an instruction ahead of the caller's messages.
TEST(OpenAIRequest, DeepSeekJsonMode) {
  auto o = user_says("hi");
  o.response_format = drelvo::core::ResponseFormat{drelvo::core::ResponseFormat::Kind::Json,
                                                   parse_json_value(R"({"type":"object"})"), "city", std::nullopt};
  // The format's name, "city", ends up in brackets inside the instruction, as JSON mode has no
  // field for it. Two messages remain: the instruction and the user's own.
  const auto schema = openai_build("deepseek-chat", o, false, "deepseek");
  EXPECT_EQ(settings_of(schema.body), R"({"response_format":{"type":"json_object"}})");
  EXPECT_EQ(to_json_text(schema.body["messages"][0]),
            R"({"role":"system","content":"Answer with json only: one JSON value that matches this JSON schema )"
            R"((city)\n{\"type\":\"object\"}"})");
  EXPECT_EQ(schema.body["messages"].size(), 2u);
  EXPECT_EQ(schema.warnings, std::vector<std::string>{
                                 "responseFormat: DeepSeek takes no JSON schema: the schema was given to the model in an "
                                 "instruction, where it guides the answer but is not enforced"});
  // Without a schema the instruction shrinks to one sentence and the name, though still set, is
  // not mentioned. Nothing was lost, so there is no warning.
  o.response_format->schema.reset();
  const auto schemaless = openai_build("deepseek-chat", o, false, "deepseek");
  EXPECT_EQ(settings_of(schemaless.body), R"({"response_format":{"type":"json_object"}})");
  EXPECT_EQ(to_json_text(schemaless.body["messages"][0]), R"({"role":"system","content":"Answer with json only: one JSON value."})");
  EXPECT_TRUE(schemaless.warnings.empty());
}

TEST(OpenAIRequest, ServiceTiers) {
  // Puts the same tier under both openai and groq, so the provider argument alone decides how it
  // is read. The value is raw JSON, which is why string tiers carry their own quotes.
  const auto tier = [](const char* model, const char* value, std::string_view provider = "openai") {
    return openai_build(model, with_provider_options(user_says("hi"), (std::string(R"({"openai":{"serviceTier":)") + value +
                                                                R"(},"groq":{"serviceTier":)" + value + "}}")
                                                                   .c_str()),
                 false, provider);
  };
  // A tier the model does not offer is removed with a warning rather than sent for the service to
  // refuse. The same value goes through for o3 below.
  const auto flex = tier("gpt-4o", R"("flex")");
  EXPECT_EQ(settings_of(flex.body), "{}");
  EXPECT_EQ(flex.warnings,
            std::vector<std::string>{"serviceTier: flex processing is only available for o3, o4-mini, and gpt-5 models"});
  EXPECT_EQ(settings_of(tier("o3", R"("flex")").body), R"({"service_tier":"flex"})");
  EXPECT_EQ(tier("gpt-5-nano", R"("priority")").warnings.size(), 1u);
  EXPECT_EQ(settings_of(tier("gpt-5-nano", R"("auto")").body), R"({"service_tier":"auto"})");
  // An empty string is still a string and is forwarded. The number 1 is dropped silently for
  // openai but passed on unchanged for groq.
  EXPECT_EQ(settings_of(tier("gpt-4o", R"("")").body), R"({"service_tier":""})");
  EXPECT_EQ(settings_of(tier("gpt-4o", "1").body), "{}");
  EXPECT_TRUE(tier("gpt-4o", "1").warnings.empty());
  EXPECT_EQ(settings_of(tier("gpt-4o", "1", "groq").body), R"({"service_tier":1})");
}

// Starts with one function tool and one groq tool. For openai the groq tool is left out and the
// choice defaults to "auto".
TEST(OpenAIRequest, Tools) {
  auto o = user_says("hi");
  o.tools = std::vector<drelvo::core::Tool>{openai_function_tool("f"), openai_provider_tool("groq.browser_search")};
  EXPECT_EQ(settings_of(openai_build("gpt-4o", o).body),
            R"({"tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object"}}}],"tool_choice":"auto"})");

  auto described = o;
  // Refers into the copy's own tool list, so the edits below leave o bare for the groq case
  // further down. A strict of false is written out, whereas an unset one adds no key.
  auto& f = std::get<drelvo::core::FunctionTool>((*described.tools)[0].value);
  f.description = "does f";
  f.strict = false;
  described.tool_choice = {drelvo::core::ToolChoice::Kind::Tool, "f"};
  EXPECT_EQ(settings_of(openai_build("gpt-4o", described).body),
            R"({"tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object"},"description":"does f","strict":false}}],)"
            R"("tool_choice":{"type":"function","function":{"name":"f"}}})");

  // Once the groq tool is dropped no tools remain, so both tools and tool_choice are left out,
  // with no warning.
  auto only_provider = user_says("hi");
  only_provider.tools = std::vector<drelvo::core::Tool>{openai_provider_tool("groq.browser_search")};
  const auto none = openai_build("gpt-4o", only_provider);
  EXPECT_EQ(settings_of(none.body), "{}");
  EXPECT_TRUE(none.warnings.empty());

  // For this model groq accepts its own tool, and the part of the id after "groq." becomes the
  // type.
  const auto groq = openai_build("openai/gpt-oss-120b", o, false, "groq");
  EXPECT_EQ(settings_of(groq.body),
            R"({"tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object"}}},{"type":"browser_search"}],"tool_choice":"auto"})");
  // Neither groq tool can be sent for llama-3, so no tools member appears. The warnings keep a
  // fixed order, topK first and then the tools in list order.
  auto mixed = only_provider;
  mixed.tools->push_back(openai_provider_tool("groq.other"));
  mixed.temperature = 0.5;
  mixed.top_k = 3;
  ProviderProfile no_top_k;
  no_top_k.supports_top_k = false;
  const auto groq_other = openai_build("llama-3", mixed, false, "groq", no_top_k);
  EXPECT_EQ(settings_of(groq_other.body), R"({"temperature":0.5})");
  EXPECT_EQ(groq_other.warnings,
            (std::vector<std::string>{"topK", "provider-defined tool groq.browser_search: Browser search is only supported on "
                                              "the following models: openai/gpt-oss-20b, openai/gpt-oss-120b. Current model: llama-3",
                                      "provider-defined tool groq.other"}));

  ProviderProfile no_tools;
  no_tools.supports_tools = false;
  const auto refused = openai_build("gpt-4o", only_provider, false, "x", no_tools);
  EXPECT_EQ(settings_of(refused.body), "{}");
  EXPECT_EQ(refused.warnings, std::vector<std::string>{"tools: tools are not supported by this provider"});
  // An empty list asks for no tools, so a provider without tool support has nothing to warn about.
  auto empty = user_says("hi");
  empty.tools = std::vector<drelvo::core::Tool>{};
  EXPECT_TRUE(openai_build("gpt-4o", empty, false, "x", no_tools).warnings.empty());
}

// The override cases here go through the value writer alone, because openai_build skips the text
// comparison when overrides are set.
TEST(OpenAIRequest, StopSeedAndOverrides) {
  auto o = user_says("hi");
  o.stop_sequences = std::vector<std::string>{};
  // The largest unsigned 64-bit integer. A double cannot hold it exactly, so a detour through
  // floating point would change the digits in the expected text.
  o.seed = 18446744073709551615u;
  o.temperature = 0.5;
  o.max_output_tokens = 5;
  EXPECT_EQ(settings_of(openai_build("gpt-4o", o).body), R"({"max_tokens":5,"temperature":0.5,"stop":[],"seed":18446744073709551615})");

  // The null for temperature removes that member. In the expected text seed then stands before
  // stop, because the last member moves into the freed place, and extra is added at the end.
  o.body_overrides = parse_json_value(R"({"temperature":null,"extra":{"a":null}})");
  // A merge patch: a null inside a member the body lacks removes nothing, leaving {}.
  EXPECT_EQ(settings_of(openai_build("gpt-4o", o).body), R"({"max_tokens":5,"seed":18446744073709551615,"stop":[],"extra":{}})");
  // Streaming sets include_usage to true, and the patch reaches into the nested object to turn it
  // off.
  o.body_overrides = parse_json_value(R"({"stream_options":{"include_usage":false}})");
  EXPECT_EQ(openai_build("gpt-4o", o, true).body["stream_options"], parse_json_value(R"({"include_usage":false})"));
  // A patch that is not an object replaces the whole target, so the model and messages are gone as
  // well.
  o.body_overrides = parse_json_value("[1]");
  EXPECT_EQ(to_json_text(openai_build("gpt-4o", o).body), "[1]");
}

// The unsupported top_k would give a warning and the PDF link an error, and the error must come
// out. openai_build also checks that both writers fail with the same text.
TEST(OpenAIRequest, MessageErrorWinsOverWarnings) {
  auto o = user_says("hi");
  o.top_k = 5;
  o.prompt[0].content.push_back(drelvo::core::ContentPart::FileUrl{"u", "application/pdf", std::nullopt});
  ProviderProfile no_top_k;
  no_top_k.supports_top_k = false;
  EXPECT_EQ(drelvo::test::error_of([&] { openai_build("gpt-4o", o, false, "openai", no_top_k); }).display(),
            "invalid argument: PDF file parts with URLs");
}

TEST(OpenAIRequest, TextAndValueWritersAgree) {
  using drelvo::core::ContentPart;
  using drelvo::core::Role;
  // Takes a list of texts so that one message can have several parts or, with an empty list, no
  // content at all.
  const auto message = [](Role role, std::vector<const char*> texts) {
    drelvo::core::LanguageModelPromptMessage m;
    m.role = role;
    for (const char* t : texts) m.content.push_back(ContentPart::Text{t, std::nullopt});
    return m;
  };
  // Text messages of every role, with texts that need escaping.
  CallOptions talk;
  talk.prompt = {message(Role::System, {"be \"brief\""}), message(Role::User, {"a\n", "b\u00e9"}),
                 message(Role::Assistant, {"x", "y"}), message(Role::System, {}), message(Role::User, {})};
  CallOptions settings = talk;
  // Values chosen for number and string forms on which two writers could differ: a whole double,
  // NaN, a negative fraction, the largest 64-bit seed and a stop text made of one quote.
  settings.max_output_tokens = 9;
  settings.temperature = 0.5;
  settings.top_p = 1.0;
  settings.frequency_penalty = std::nan("");
  settings.presence_penalty = -0.25;
  settings.top_k = 3;
  settings.stop_sequences = std::vector<std::string>{"END", "\""};
  settings.seed = UINT64_MAX;
  CallOptions effort = settings;
  effort.reasoning = drelvo::core::ReasoningEffort::Low;
  CallOptions none = settings;
  none.reasoning = drelvo::core::ReasoningEffort::None;
  // Provider options are present here but belong to neither provider under test, which is a
  // different case from having none.
  const CallOptions other_options = with_provider_options(settings, R"({"anthropic":{"x":1}})");
  ProviderProfile completion_key;
  completion_key.max_tokens_key = "max_completion_tokens";
  ProviderProfile bare_profile;
  bare_profile.supports_top_k = false;
  bare_profile.supports_tools = false;

  // The profile and options are held by reference. Each {} profile is a temporary whose life is
  // extended to that of the array, because the elements are initialised with braces; a copied Case
  // would not extend it.
  struct Case {
    const char* name;
    const char* model;
    const char* provider;
    const ProviderProfile& profile;
    const CallOptions& options;
  } cases[] = {
      {"talk", "gpt-4o", "openai", {}, talk},
      {"settings", "gpt-4o", "openai", {}, settings},
      {"compatible settings", "llama", "together", {}, settings},
      {"profile key", "llama", "together", completion_key, settings},
      {"no top_k or tools", "llama", "together", bare_profile, settings},
      {"reasoning model", "o3", "openai", {}, effort},
      {"effort refused", "gpt-4o", "openai", {}, effort},
      {"effort none", "gpt-5.1", "openai", {}, none},
      {"groq", "llama", "groq", {}, effort},
      {"other provider's options", "o3", "openai", {}, other_options},
      {"search preview", "gpt-4o-search-preview", "openai", {}, settings},
  };
  // `build` compares the two writers.
  for (const auto& c : cases)
    for (const bool stream : {false, true}) {
      // Names the case in failures raised inside openai_build, which would otherwise point at the
      // shared helper without saying which input was used.
      SCOPED_TRACE(c.name);
      // The result is dropped on purpose, as the checks run inside the call. None of these options
      // may set body_overrides, or the comparison would be skipped.
      openai_build(c.model, c.options, stream, c.provider, c.profile);
    }

  // Content that is more than text, tools, formats and provider options.
  const auto image = [] {
    CallOptions o = user_says("look");
    o.prompt[0].content.push_back(ContentPart::FileUrl{"https://x/i.png", "image/png", std::nullopt});
    return o;
  };
  const auto cached = [] {
    // The text part carries provider options of its own, so the message is more than plain text
    // even though it has a single part.
    CallOptions o = user_says("hi");
    std::get<ContentPart::Text>(o.prompt[0].content[0].value).provider_options =
        parse_json_value(R"({"openai":{"promptCacheBreakpoint":true}})");
    return o;
  };
  const auto tool_message = [] {
    CallOptions o = user_says("hi");
    drelvo::core::LanguageModelPromptMessage m;
    m.role = Role::Tool;
    m.content.push_back(ContentPart::ToolResult{"call_1", Json("ok"), "f", {}, {}, {}, {}});
    o.prompt.push_back(m);
    return o;
  };
  const auto with_tools = [] {
    CallOptions o = user_says("hi");
    o.tools = std::vector<drelvo::core::Tool>{openai_function_tool("f")};
    return o;
  };
  const auto json_format = [] {
    CallOptions o = user_says("hi");
    o.response_format = drelvo::core::ResponseFormat{drelvo::core::ResponseFormat::Kind::Json, std::nullopt, {}, {}};
    return o;
  };
  // Holds the options by value, because the lambdas return temporaries that would not outlive this
  // statement as plain references.
  const std::pair<const char*, CallOptions> shaped[] = {
      {"image", image()},
      {"cached text", cached()},
      {"tool message", tool_message()},
      {"tools", with_tools()},
      {"json format", json_format()},
      {"openai options", with_provider_options(user_says("hi"), R"({"openai":{"user":"u"}})")},
      {"groq options", with_provider_options(user_says("hi"), R"({"groq":{"user":"u"}})")},
  };
  for (const auto& [name, options] : shaped)
    for (const char* provider : {"openai", "groq"}) {
      // Both providers run for each shape, so the openai and groq entries are each tried with the
      // matching provider and with the other one.
      SCOPED_TRACE(std::string(name) + " " + provider);
      openai_build("gpt-4o", options, false, provider);
    }
}

