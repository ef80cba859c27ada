/*
 * Checks how call options become an Anthropic request body, along with the warnings and beta names
 * that go with it. A case starts from hello(), sets the options under test and runs them through
 * build(), which returns plain values that are easy to compare. member() then picks one body
 * member as JSON text. The model lookups, the finish reason mapping and the option reader are
 * called directly. The cases share no state.
 */
#include "providers/anthropic/convert_request.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::CallOptions;
using drelvo::core::Json;
using drelvo::core::ReasoningEffort;
using drelvo::core::to_json_text;
using drelvo::core::UnifiedFinishReason;
using drelvo::test::warning_lines;

namespace {

// A null argument leaves provider_options unset, so such a case takes the path of a caller who
// gave none.
CallOptions hello(const char* provider_options = nullptr) {
  CallOptions o;
  o.prompt = drelvo::test::prompt_of(R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])");
  if (provider_options) o.provider_options = drelvo::test::options_of(provider_options);
  return o;
}

struct Built {
  Json body;
  std::vector<std::string> warnings;
  std::vector<std::string> betas;
};

// The body is moved out first, then the warnings and betas are copied from members the move does
// not touch; braced initialisers run from left to right.
Built build(std::string_view model, const CallOptions& o, bool streaming = false) {
  auto request = build_anthropic_request(model, o, streaming);
  return {std::move(request.body), warning_lines(request.warnings), {request.betas.begin(), request.betas.end()}};
}

// A member holding null gives "null" and a missing one gives absent without quotes. A string value
// cannot be mistaken for either, because its JSON text is quoted.
std::string member(const Json& body, const char* key) {
  return body.contains(key) ? to_json_text(body.at(key)) : "absent";
}

}  // namespace

// Unknown names do not share one fallback: claude-nova-9 gets 128000 and rejects sampling
// parameters, while gpt-4o and claude-3-5-sonnet-latest get 4096 and accept them.
TEST(AnthropicRequest, CapabilityTable) {
  struct Case {
    const char* model;
    std::uint32_t limit;
    bool known;
    bool rejects_sampling;
  } cases[] = {
      {"claude-opus-4-1-20250805", 32000, true, false},
      {"claude-sonnet-4-20250514", 64000, true, false},
      {"claude-3-haiku-20240307", 4096, true, false},
      {"claude-opus-4-7", 128000, true, true},
      {"claude-3-5-sonnet-latest", 4096, false, false},
      {"claude-nova-9", 128000, false, true},
      {"gpt-4o", 4096, false, false},
  };
  for (const auto& c : cases) {
    const auto caps = anthropic_model_capabilities(c.model);
    EXPECT_EQ(caps.output_token_limit, c.limit) << c.model;
    EXPECT_EQ(caps.known, c.known) << c.model;
    EXPECT_EQ(caps.rejects_sampling_parameters, c.rejects_sampling) << c.model;
  }
}

// The match must end at a name boundary, so a bare prefix test would be wrong: claude-2.1 is
// legacy but claude-21 is not, and claude-instant-1.2 is while claude-instantly is not.
TEST(AnthropicRequest, LegacyModels) {
  for (const char* id : {"claude-instant", "claude-instant-1.2", "claude-2", "claude-2.1", "claude-v2", "claude-v2:1",
                         "claude-3", "claude-3-opus", "claude-3.5", "anthropic.claude-3-haiku"})
    EXPECT_TRUE(is_legacy_anthropic_model(id)) << id;
  for (const char* id : {"claude-v3-opus", "claude-21", "claude-instantly", "claude-1", "claude-sonnet-4-5", "gpt-4"})
    EXPECT_FALSE(is_legacy_anthropic_model(id)) << id;
}

// Matching is exact and case-sensitive, so END_TURN becomes Other. The raw text is kept, which
// still lets a caller tell stop_sequence from an unknown reason when both map to Other.
TEST(AnthropicRequest, FinishReason) {
  struct Case {
    const char* raw;
    UnifiedFinishReason unified;
  } cases[] = {{"end_turn", UnifiedFinishReason::Stop},       {"tool_use", UnifiedFinishReason::ToolCalls},
               {"max_tokens", UnifiedFinishReason::Length},   {"stop_sequence", UnifiedFinishReason::Other},
               {"END_TURN", UnifiedFinishReason::Other},      {"", UnifiedFinishReason::Other}};
  for (const auto& c : cases) {
    const auto r = map_anthropic_finish_reason(c.raw);
    EXPECT_EQ(r.unified, c.unified) << c.raw;
    EXPECT_EQ(r.raw, c.raw);
  }
}

TEST(AnthropicRequest, ProviderOption) {
  const auto options = drelvo::test::options_of(R"({"anthropic":{"effort":"high","x":null},"other":{"effort":"low"}})");
  EXPECT_EQ(anthropic_provider_option(options, "effort"), Json("high"));
  EXPECT_FALSE(anthropic_provider_option(options, "Effort"));
  // An option set to null is found and holds null, whereas a missing one gives an empty result.
  EXPECT_EQ(anthropic_provider_option(options, "x"), Json());
  EXPECT_FALSE(anthropic_provider_option(drelvo::test::options_of(R"({"anthropic":"s"})"), "effort"));
}

// The whole body text is compared, so member order is part of the expectation. The system message
// leaves the messages array and becomes the top-level system member.
TEST(AnthropicRequest, MemberOrderAndDefaults) {
  CallOptions o = hello();
  o.prompt = drelvo::test::prompt_of(
      R"([{"role":"system","content":[{"type":"text","text":"sys"}]},{"role":"user","content":[{"type":"text","text":"hi"}]}])");
  o.temperature = 0.5;
  o.top_k = 40;
  // Set but empty is not the same as unset: the body still carries an empty stop_sequences array.
  o.stop_sequences = std::vector<std::string>{};
  const auto b = build("claude-sonnet-4-5", o, true);
  EXPECT_EQ(to_json_text(b.body),
            R"({"model":"claude-sonnet-4-5","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
            R"("max_tokens":64000,"stream":true,"system":[{"type":"text","text":"sys"}],"temperature":0.5,"top_k":40,)"
            R"("stop_sequences":[]})");
  EXPECT_TRUE(b.warnings.empty());
  EXPECT_TRUE(b.betas.empty());
}

TEST(AnthropicRequest, UnknownModelsAndSampling) {
  CallOptions o = hello();
  o.temperature = 0.5;
  o.top_k = 3;
  o.top_p = 0.9;
  // The caller gave no limit, so the guessed 128000 is used and reported. The warnings are
  // compared in order, with the token limit ahead of the dropped sampling values.
  auto b = build("claude-nova-9", o);
  EXPECT_EQ(member(b.body, "max_tokens"), "128000");
  EXPECT_EQ(member(b.body, "temperature"), "absent");
  EXPECT_EQ(b.warnings,
            (std::vector<std::string>{
                "compatibility|maxOutputTokens|The model \"claude-nova-9\" is unknown. The max output tokens have been "
                "limited to 128000. Set maxOutputTokens explicitly to override this limit.",
                "unsupported|temperature|temperature is not supported by claude-nova-9 and will be ignored",
                "unsupported|topK|topK is not supported by claude-nova-9 and will be ignored",
                "unsupported|topP|topP is not supported by claude-nova-9 and will be ignored"}));

  o = hello();
  // An explicit limit goes through as given and silences the unknown-model warning, although
  // gpt-4o is unknown too.
  o.max_output_tokens = 1000;
  b = build("gpt-4o", o);
  EXPECT_EQ(member(b.body, "max_tokens"), "1000");
  EXPECT_TRUE(b.warnings.empty());
}

// The general reasoning level competes with the provider's own options. A provider effort wins:
// High with effort medium sends medium and no thinking member. Without one, the 4-6 and 4-7 models
// get adaptive thinking plus an effort word, while claude-sonnet-4-5 gets a token budget.
TEST(AnthropicRequest, ReasoningAndThinking) {
  struct Case {
    const char* model;
    // Empty means no level was asked for, which differs from None: None sends thinking of type
    // disabled.
    std::optional<ReasoningEffort> reasoning;
    const char* options;
    // High on claude-sonnet-4-5 gives 38400, 60 percent of its 64000 limit. A budget of 4294967301
    // is 2^32 + 5 and would wrap to 5 in 32 bits; 63999 is expected, one below max_tokens. A
    // missing budget becomes 1024 with a warning, but an explicit 0 stays 0.
    const char* thinking;
    // With thinking disabled, claude-opus-5 has max lowered to high, while claude-opus-4-7 keeps
    // max.
    const char* output_config;
    const char* max_tokens;
    std::vector<std::string> warnings;
  } cases[] = {
      {"claude-opus-4-6", ReasoningEffort::Minimal, nullptr, R"({"type":"adaptive"})", R"({"effort":"low"})", "128000",
       {"compatibility|reasoning|reasoning \"minimal\" is not directly supported by this model. mapped to effort "
        "\"low\"."}},
      {"claude-sonnet-4-6", ReasoningEffort::XHigh, nullptr, R"({"type":"adaptive"})", R"({"effort":"max"})", "128000",
       {"compatibility|reasoning|reasoning \"xhigh\" is not directly supported by this model. mapped to effort "
        "\"max\"."}},
      {"claude-opus-4-7", ReasoningEffort::XHigh, nullptr, R"({"type":"adaptive"})", R"({"effort":"xhigh"})", "128000",
       {}},
      // the budget counts inside max_tokens, which stays at the model's limit
      {"claude-sonnet-4-5", ReasoningEffort::High, nullptr, R"({"type":"enabled","budget_tokens":38400})", "absent",
       "64000", {}},
      {"claude-3-haiku-20240307", ReasoningEffort::Minimal, nullptr, R"({"type":"enabled","budget_tokens":1024})",
       "absent", "4096", {}},
      {"claude-sonnet-4-5", ReasoningEffort::None, nullptr, R"({"type":"disabled"})", "absent", "64000", {}},
      {"claude-opus-4-6", ReasoningEffort::High, R"({"anthropic":{"effort":"medium"}})", "absent",
       R"({"effort":"medium"})", "128000", {}},
      {"claude-sonnet-4-5", std::nullopt, R"({"anthropic":{"thinking":{"type":"enabled"}}})",
       R"({"type":"enabled","budget_tokens":1024})", "absent", "64000",
       {"compatibility|extended thinking|thinking budget is required when thinking is enabled. using default budget "
        "of 1024 tokens."}},
      {"claude-sonnet-4-5", std::nullopt, R"({"anthropic":{"thinking":{"type":"enabled","budgetTokens":0}}})",
       R"({"type":"enabled","budget_tokens":0})", "absent", "64000", {}},
      {"claude-opus-5", std::nullopt, R"({"anthropic":{"thinking":{"type":"disabled"},"effort":"max"}})",
       R"({"type":"disabled"})", R"({"effort":"high"})", "128000",
       {"unsupported|providerOptions.anthropic.effort|effort 'max' is not supported by claude-opus-5 when thinking is "
        "disabled. The effort has been lowered to 'high'."}},
      {"claude-opus-4-7", std::nullopt, R"({"anthropic":{"thinking":{"type":"disabled"},"effort":"max"}})",
       R"({"type":"disabled"})", R"({"effort":"max"})", "128000", {}},
      {"claude-sonnet-4-5", std::nullopt, R"({"anthropic":{"thinking":{"type":"sometimes"}}})", "absent", "absent",
       "64000", {}},
      // budgets beyond 32 bits do not wrap; the budget shrinks below max_tokens with a warning
      {"claude-sonnet-4-5", std::nullopt, R"({"anthropic":{"thinking":{"type":"enabled","budgetTokens":4294967301}}})",
       R"({"type":"enabled","budget_tokens":63999})", "absent", "64000",
       {"compatibility|extended thinking|thinking budget of 4294967301 tokens does not fit below max_tokens 64000 of "
        "claude-sonnet-4-5. The budget has been lowered to 63999."}},
  };
  for (const auto& c : cases) {
    CallOptions o = hello(c.options);
    o.reasoning = c.reasoning;
    const auto b = build(c.model, o);
    EXPECT_EQ(member(b.body, "thinking"), c.thinking) << c.model << " " << (c.options ? c.options : "");
    EXPECT_EQ(member(b.body, "output_config"), c.output_config) << c.model;
    EXPECT_EQ(member(b.body, "max_tokens"), c.max_tokens) << c.model;
    EXPECT_EQ(b.warnings, c.warnings) << c.model;
  }
}

TEST(AnthropicRequest, ThinkingWithCallerLimits) {
  CallOptions o = hello(R"({"anthropic":{"thinking":{"type":"adaptive","display":null}}})");
  o.temperature = 0.5;
  auto b = build("claude-opus-4-6", o);
  EXPECT_EQ(member(b.body, "thinking"), R"({"type":"adaptive","display":null})");
  EXPECT_EQ(member(b.body, "temperature"), "absent");
  // Thinking is the reason for the drop here, not the model, so the text differs from the one for
  // models that reject sampling.
  EXPECT_EQ(b.warnings, std::vector<std::string>{"unsupported|temperature|temperature is not supported when thinking is enabled"});

  o = hello(R"({"anthropic":{"thinking":{"type":"enabled","budgetTokens":2000}}})");
  o.max_output_tokens = 1000;
  b = build("claude-sonnet-4-5", o);
  // The budget is added on top of the caller's own limit: 1000 + 2000 = 3000. Without a caller
  // limit, max_tokens stays at the model's limit and the budget has to fit below it.
  EXPECT_EQ(member(b.body, "max_tokens"), "3000");
  EXPECT_TRUE(b.warnings.empty());
}

TEST(AnthropicRequest, ToolsStreamingAndOverrides) {
  CallOptions o = hello(R"({"anthropic":{"disableParallelToolUse":true}})");
  o.tools = drelvo::test::tools_of(R"([{"type":"function","name":"f","input_schema":{"type":"object"}},
      {"type":"provider","id":"anthropic.web_search_20250305","name":"s","args":{"maxUses":2}}])");
  // A null override removes the member from the body, and a new key lands after the members
  // already there.
  o.body_overrides = drelvo::core::parse_json_value(R"({"max_tokens":null,"extra":{"a":1}})");
  const auto b = build("claude-sonnet-4-5", o, true);
  // Streaming adds eager_input_streaming to the function tool but not to the provider tool. The
  // latter loses its own name "s" for web_search, and its type is the id without the "anthropic."
  // prefix.
  EXPECT_EQ(member(b.body, "tools"),
            R"([{"name":"f","input_schema":{"type":"object"},"eager_input_streaming":true},{"type":"web_search_20250305","name":"web_search","max_uses":2}])");
  // No tool choice was set, so the disable flag alone brings in a tool_choice of type auto.
  EXPECT_EQ(member(b.body, "tool_choice"), R"({"type":"auto","disable_parallel_tool_use":true})");
  EXPECT_EQ(member(b.body, "max_tokens"), "absent");
  EXPECT_EQ(b.body.items().begin().key(), "model");
  EXPECT_EQ((--b.body.end()).key(), "extra");
  EXPECT_EQ(b.betas, std::vector<std::string>{"structured-outputs-2025-11-13"});

  // This replaces the whole option object, so disableParallelToolUse is gone too. Streaming stays
  // on, which leaves toolStreaming to account for the missing flag.
  o.provider_options = drelvo::test::options_of(R"({"anthropic":{"toolStreaming":false}})");
  o.body_overrides.reset();
  EXPECT_EQ(member(build("claude-sonnet-4-5", o, true).body, "tools").find("eager"), std::string::npos);
}

// Servers are written in a fixed member order whatever order the caller used. The snake_case
// authorization_token is not read as input, and the entry 7 still takes up a place as an empty
// object.
TEST(AnthropicRequest, McpServers) {
  auto b = build("claude-sonnet-4-5", hello(R"({"anthropic":{"mcpServers":[
      {"url":"https://m","authorizationToken":"s3cr3t","toolConfiguration":{"allowedTools":["a"]},"name":"n","type":"url"},
      {"type":"url","authorization_token":"lost","toolConfiguration":{}}, 7]}})"));
  EXPECT_EQ(member(b.body, "mcp_servers"),
            R"([{"type":"url","name":"n","url":"https://m","authorization_token":"s3cr3t","tool_configuration":{"allowed_tools":["a"]}},{"type":"url","tool_configuration":{}},{}])");
  EXPECT_EQ(b.betas, std::vector<std::string>{"mcp-client-2025-04-04"});
  // The service gets the token; everything kept or shown gets the mask.
  const Json shown = redact_anthropic_request_body(b.body);
  EXPECT_EQ(shown.at("mcp_servers").at(0).at("authorization_token"), "[REDACTED]");
  // Redaction must work on a copy; changing the body in place would send the mask instead of the
  // token.
  EXPECT_EQ(b.body.at("mcp_servers").at(0).at("authorization_token"), "s3cr3t");
  EXPECT_EQ(to_json_text(shown).find("s3cr3t"), std::string::npos);

  b = build("claude-sonnet-4-5", hello(R"({"anthropic":{"mcpServers":[]}})"));
  EXPECT_EQ(member(b.body, "mcp_servers"), "absent");
  EXPECT_TRUE(b.betas.empty());
}

// An id alone, or with an empty skills list, is sent as a plain string, and real skills turn the
// container into an object. A missing skill type becomes an empty string, a missing id becomes
// null and a null version is left out.
TEST(AnthropicRequest, ContainerAndSkills) {
  struct Case {
    const char* options;
    // Skills without the code execution tool give a warning, not an error; setting this adds the
    // tool and the warning goes away.
    bool code_execution_tool;
    const char* container;
    std::size_t betas;
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({"anthropic":{"container":{"id":"c1"}}})", false, R"("c1")", 0, {}},
      {R"({"anthropic":{"container":{"id":null}}})", false, "absent", 0, {}},
      {R"({"anthropic":{"container":"c1"}})", false, "absent", 0, {}},
      {R"({"anthropic":{"container":{"id":"c1","skills":[]}}})", false, R"("c1")", 0, {}},
      {R"({"anthropic":{"container":{"skills":[{"type":"custom","providerReference":{"anthropic":"sk1"}}]}}})", true,
       R"({"skills":[{"type":"custom","skill_id":"sk1"}]})", 3, {}},
      {R"({"anthropic":{"container":{"id":"c","skills":[{"skillId":"x","version":"2"},{"version":null}]}}})", false,
       R"({"id":"c","skills":[{"type":"","skill_id":"x","version":"2"},{"type":"","skill_id":null}]})", 3,
       {"other|code execution tool is required when using skills"}},
  };
  for (const auto& c : cases) {
    CallOptions o = hello(c.options);
    if (c.code_execution_tool)
      o.tools = drelvo::test::tools_of(R"([{"type":"provider","id":"anthropic.code_execution_20250825","name":"ce","args":{}}])");
    const auto b = build("claude-sonnet-4-5", o);
    EXPECT_EQ(member(b.body, "container"), c.container) << c.options;
    EXPECT_EQ(b.warnings, c.warnings) << c.options;
    EXPECT_EQ(b.betas.size(), c.betas) << c.options;
  }
}

TEST(AnthropicRequest, Failures) {
  try {
    build("claude-sonnet-4-5",
          hello(R"({"anthropic":{"container":{"skills":[{"type":"custom","providerReference":{"openai":"x"}}]}}})"));
    // Reached when build() returns normally, so a missing exception fails the test.
    FAIL();
  } catch (const drelvo::core::CoreError& e) {
    EXPECT_EQ(e.kind(), drelvo::core::CoreErrorKind::UnsupportedFunctionality);
    EXPECT_EQ(e.text(),
              R"(skill provider reference is missing the 'anthropic' key: {"type":"custom","providerReference":{"openai":"x"}})");
  }
  CallOptions o = hello();
  o.prompt = drelvo::test::prompt_of(R"([{"role":"user","content":[{"type":"file","data":[1],"media_type":"text/csv"}]}])");
  EXPECT_THROW(build("claude-sonnet-4-5", o), drelvo::core::CoreError);
}
