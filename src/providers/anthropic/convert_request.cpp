/*
 * Builds the JSON body of a Messages request from the call options, together with the warnings and
 * beta names that go with it. The model id is first looked up in a capability table, whose answer
 * steers the token limit, sampling parameters, thinking and effort. Thinking is settled before the
 * messages are converted, because the conversion depends on it, and its budget is fitted to
 * max_tokens before the body is written. Messages, tools, MCP servers and the container each add
 * their betas or warnings to the shared result, and the caller's overrides are merged in last.
 * Smaller helpers map finish reasons, rename MCP server members and mask tokens in a copy of a
 * finished body.
 */
#include "providers/anthropic/convert_request.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "core/model/saturating.hpp"
#include "core/redaction/sensitive_names.hpp"
#include "providers/common/response_values.hpp"
#include "providers/anthropic/block_utils.hpp"
#include "providers/anthropic/convert_messages.hpp"
#include "providers/anthropic/prepare_tools.hpp"
#include "providers/common/merge_json.hpp"
#include "providers/common/prompt_carriage.hpp"

namespace drelvo::providers::anthropic {

using core::Json;
using core::ReasoningEffort;
using core::Warning;

namespace {

struct CapabilityRow {
  std::array<std::string_view, 4> ids;  // any of them, contained in the model id
  AnthropicModelCapabilities caps;
};

// Rows are tried from the top and the first match wins, so a longer id must stand above the prefix
// it shares. With "claude-opus-4-" moved above "claude-opus-4-8", the latter would get a limit of
// 32000 instead of 128000.
constexpr CapabilityRow kCapabilities[] = {
    {{"claude-opus-5"}, {128000, true, true, true, true, true, true}},
    {{"claude-opus-4-8", "claude-opus-4-7", "claude-fable-5", "claude-sonnet-5"}, {128000, true, true, true, false, true, true}},
    {{"claude-sonnet-4-6", "claude-opus-4-6"}, {128000, true, false, false, false, true, true}},
    {{"claude-sonnet-4-5", "claude-opus-4-5", "claude-haiku-4-5"}, {64000, false, false, false, false, true, true}},
    {{"claude-opus-4-1"}, {32000, false, false, false, false, true, true}},
    {{"claude-sonnet-4-"}, {64000, false, false, false, false, false, true}},
    {{"claude-opus-4-"}, {32000, false, false, false, false, false, true}},
    {{"claude-3-haiku"}, {4096, false, false, false, false, false, true}},
};
constexpr AnthropicModelCapabilities kLegacy{4096, false, false, false, false, false, false};
// For an id that contains "claude-" but matches neither the table nor the legacy test; it gets the
// table's largest limit, where other unmatched ids get 4096.
constexpr AnthropicModelCapabilities kUnknownClaude{128000, true, true, true, true, true, false};
constexpr AnthropicModelCapabilities kUnknown{4096, false, false, false, false, false, false};

constexpr std::string_view kMcpBeta = "mcp-client-2025-04-04";
constexpr std::string_view kSkillBetas[] = {"code-execution-2025-08-25", "skills-2025-10-02", "files-api-2025-04-14"};
// The text goes into the warning and the number below into the request, so the two must be changed
// together.
constexpr std::string_view kMinimumThinkingBudget = "1024";
constexpr std::uint64_t kDefaultThinkingBudget = 1024;

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// One reasoning level in both forms: the effort name for models with adaptive thinking, and the
// share of the output limit for models that take a token budget.
struct Effort {
  std::string_view effort;
  double budget_ratio;
};

// Without xhigh support the XHigh level becomes "max". Minimal and Low share the name "low" and
// differ only in their budget share.
Effort effort_for(ReasoningEffort reasoning, bool xhigh) {
  switch (reasoning) {
    case ReasoningEffort::Minimal: return {"low", 0.02};
    case ReasoningEffort::Low: return {"low", 0.1};
    case ReasoningEffort::Medium: return {"medium", 0.3};
    case ReasoningEffort::High: return {"high", 0.6};
    case ReasoningEffort::XHigh: return {xhigh ? "xhigh" : "max", 0.9};
    // These two have no effort of their own; the caller deals with them before it calls, so the
    // empty result below is not used.
    case ReasoningEffort::ProviderDefault:
    case ReasoningEffort::None: break;
  }
  return {"", 0};
}

// The thinking value in force, read: only an object with a string "type" counts.
struct Thinking {
  std::string type;  // "adaptive", "disabled", "enabled"; empty: none
  // Empty when the option gave no non-negative integer; the request builder then fills in the
  // default.
  std::optional<std::uint64_t> budget;
  std::optional<Json> display;
  bool enabled() const { return type == "enabled" || type == "adaptive"; }
};

// An unknown type leaves the result empty, which later means no "thinking" member at all. The
// display is read only for "adaptive" and the budget only for "enabled".
Thinking read_thinking(const std::optional<Json>& value) {
  Thinking t;
  if (!value || !value->is_object()) return t;
  const Json type = json_member_or_null(*value, "type");
  if (!type.is_string()) return t;
  const std::string& name = type.get_ref<const std::string&>();
  if (name == "adaptive") {
    t.type = name;
    if (value->contains("display")) t.display = value->at("display");
  } else if (name == "disabled") {
    t.type = name;
  } else if (name == "enabled") {
    t.type = name;
    // Held in 64 bits: a budget beyond 32 bits is later capped, never wrapped.
    const Json budget = json_member_or_null(*value, "budgetTokens");
    // The JSON library keeps signed and unsigned integers apart, and a non-negative value may be
    // held as either, so both are accepted. A negative or fractional budget stays unset.
    if (budget.is_number_unsigned()) t.budget = budget.get<std::uint64_t>();
    else if (budget.is_number_integer() && budget.get<std::int64_t>() >= 0) t.budget = budget.get<std::uint64_t>();
  }
  return t;
}

bool is_disabled(const std::optional<Json>& thinking) {
  return thinking && thinking->is_object() && json_member_or_null(*thinking, "type") == "disabled";
}

// A custom skill is named by the "anthropic" entry of its provider reference and throws without
// one; any other type is named by its skillId. A type that is not a string is sent as an empty
// one, and a null version is left out.
Json skill_entry(const Json& skill) {
  const Json type = json_member_or_null(skill, "type");
  const bool custom = type == "custom";
  Json out = Json::object();
  out["type"] = type.is_string() ? type : Json("");
  if (custom) {
    const Json reference = json_member_or_null(skill, "providerReference");
    if (!reference.is_object() || !reference.contains("anthropic"))
      throw core::CoreError::unsupported("skill provider reference is missing the 'anthropic' key: " +
                                         core::to_json_text(skill));
    out["skill_id"] = reference.at("anthropic");
  } else {
    out["skill_id"] = json_member_or_null(skill, "skillId");
  }
  const Json version = json_member_or_null(skill, "version");
  if (!version.is_null()) out["version"] = version;
  return out;
}

// Only provider tools with one of these two ids count; a function tool does not, whatever its
// name.
bool has_code_execution_tool(const core::CallOptions& options) {
  if (!options.tools) return false;
  for (const core::Tool& tool : *options.tools) {
    const auto* p = std::get_if<core::ProviderTool>(&tool.value);
    if (p && (p->id == "anthropic.code_execution_20250825" || p->id == "anthropic.code_execution_20260120")) return true;
  }
  return false;
}

// The "mcp_servers" member's value, when the call names servers.
std::optional<Json> mcp_servers(const core::CallOptions& options, BetaSet& betas) {
  const auto servers = anthropic_provider_option(options.provider_options, "mcpServers");
  // An empty list is treated like a missing one, so the beta is added only when servers are really
  // sent.
  if (!servers || !servers->is_array() || servers->empty()) return std::nullopt;
  Json list = Json::array();
  for (const Json& entry : *servers) list.push_back(convert_mcp_server_entry(entry));
  betas.emplace(kMcpBeta);
  return list;
}

// The "container" member's value: its id, or the id and the skills.
std::optional<Json> container(const core::CallOptions& options, BetaSet& betas, std::vector<Warning>& warnings) {
  const auto container = anthropic_provider_option(options.provider_options, "container");
  if (!container || !container->is_object()) return std::nullopt;
  const Json id = json_member_or_null(*container, "id");
  const Json skills = json_member_or_null(*container, "skills");
  // The value has two shapes. {"id": "c1"} is sent as the bare "c1", while a non-empty skills list
  // makes it an object with the skills and, if given, the id.
  if (skills.is_array() && !skills.empty()) {
    Json wire = Json::object();
    if (!id.is_null()) wire["id"] = id;
    Json list = Json::array();
    for (const Json& skill : skills) list.push_back(skill_entry(skill));
    wire["skills"] = std::move(list);
    for (const auto beta : kSkillBetas) betas.emplace(beta);
    // The skills are sent even without the tool; the caller only gets a warning.
    if (!has_code_execution_tool(options))
      warnings.push_back(Warning::Other{"code execution tool is required when using skills"});
    return wire;
  }
  if (!id.is_null()) return id;
  return std::nullopt;
}

}  // namespace

// The table goes before the legacy test because the two overlap: "claude-3-haiku" passes both, and
// must get its table row. Ids are matched anywhere in the model id, so a prefix or suffix around
// them does no harm.
AnthropicModelCapabilities anthropic_model_capabilities(std::string_view model_id) {
  for (const CapabilityRow& row : kCapabilities) {
    // Rows with fewer than four ids are padded with empty views. These must be skipped, since an
    // empty string is found in every model id and would make the first row match them all.
    for (const std::string_view id : row.ids)
      if (!id.empty() && model_id.find(id) != std::string_view::npos) return row.caps;
  }
  if (is_legacy_anthropic_model(model_id)) return kLegacy;
  if (model_id.find("claude-") != std::string_view::npos) return kUnknownClaude;
  return kUnknown;
}

// Judges what follows the first "claude-". Thus "claude-instant", "claude-v2:1", "claude-2.1" and
// "claude-3-opus" are legacy, while "claude-20" is not, because a version must end there or be
// followed by a separator.
bool is_legacy_anthropic_model(std::string_view model_id) {
  const auto at = model_id.find("claude-");
  if (at == std::string_view::npos) return false;
  const std::string_view rest = model_id.substr(at + 7);
  if (rest == "instant" || rest.starts_with("instant-")) return true;
  std::string_view short_rest = rest;
  // The "v" is dropped for the version 2 test only; the version 3 test below uses the unstripped
  // rest, so "claude-v3" does not pass.
  if (short_rest.starts_with('v')) short_rest.remove_prefix(1);
  if (short_rest == "2" || short_rest.starts_with("2-") || short_rest.starts_with("2.") || short_rest.starts_with("2:"))
    return true;
  return rest == "3" || rest.starts_with("3-") || rest.starts_with("3.");
}

core::FinishReason map_anthropic_finish_reason(std::string_view raw) {
  // "stop_sequence" stays other, and so does "pause_turn": the service
  // paused a long turn, which the caller continues by sending it back.
  static constexpr common::FinishReasonName kReasons[] = {
      {"end_turn", core::UnifiedFinishReason::Stop},
      {"tool_use", core::UnifiedFinishReason::ToolCalls},
      {"max_tokens", core::UnifiedFinishReason::Length},
      {"model_context_window_exceeded", core::UnifiedFinishReason::Length},
      {"refusal", core::UnifiedFinishReason::ContentFilter},
      {"stop_sequence", core::UnifiedFinishReason::Other},
      {"pause_turn", core::UnifiedFinishReason::Other},
  };
  return common::finish_reason_from_table(raw, kReasons);
}

// Returns a copy of the member. A member that is present but null comes back as a null value, not
// as nothing, so callers check the type they need.
std::optional<Json> anthropic_provider_option(const std::optional<core::StringMap<Json>>& provider_options,
                                              std::string_view key) {
  if (!provider_options) return std::nullopt;
  const Json* anthropic = provider_options->find("anthropic");
  if (!anthropic || !anthropic->is_object()) return std::nullopt;
  const auto it = anthropic->find(key);
  if (it == anthropic->end()) return std::nullopt;
  return *it;
}

// Copies the known members under their wire names and drops the rest. Absent members stay absent,
// and an entry that is not an object becomes an empty one.
Json convert_mcp_server_entry(const Json& entry) {
  Json out = Json::object();
  if (!entry.is_object()) return out;
  constexpr std::pair<const char*, const char*> kMembers[] = {
      {"type", "type"}, {"name", "name"}, {"url", "url"}, {"authorization_token", "authorizationToken"}};
  for (const auto& [wire, key] : kMembers)
    if (entry.contains(key)) out[wire] = entry.at(key);
  if (entry.contains("toolConfiguration")) {
    // A tool configuration that is present but not an object still yields an empty
    // "tool_configuration".
    const Json& given = entry.at("toolConfiguration");
    Json config = Json::object();
    if (given.is_object()) {
      if (given.contains("allowedTools")) config["allowed_tools"] = given.at("allowedTools");
      if (given.contains("enabled")) config["enabled"] = given.at("enabled");
    }
    out["tool_configuration"] = std::move(config);
  }
  return out;
}

// Works on a copy, so the body to be sent keeps its tokens. It looks for the wire names, so it
// needs a built body and not the caller's options. A null token stays null, and other members are
// left as they are.
Json redact_anthropic_request_body(const Json& body) {
  Json out = body;
  if (!out.is_object()) return out;
  const auto servers = out.find("mcp_servers");
  if (servers == out.end() || !servers->is_array()) return out;
  for (Json& server : *servers) {
    if (server.is_object() && server.contains("authorization_token") && !server["authorization_token"].is_null())
      server["authorization_token"] = core::kRedacted;
  }
  return out;
}

AnthropicRequest build_anthropic_request(std::string_view model_id, const core::CallOptions& options, bool streaming) {
  using namespace common::part_kinds;
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia | kToolResult,
                                                    kText | kMedia | kToolCall | kToolResult,
                                                    kText | kMedia | kToolResult};
  common::refuse_unsent_content(options, kCarriage, "Anthropic");
  AnthropicRequest out;
  const AnthropicModelCapabilities caps = anthropic_model_capabilities(model_id);
  const std::string model(model_id);

  // 1. max_tokens: the caller's as given, else the table's limit.
  std::uint64_t max_tokens = options.max_output_tokens.value_or(caps.output_token_limit);
  // Warns only when the fallback limit is really used; a caller who sets maxOutputTokens hears
  // nothing, known model or not.
  if (!caps.known && !options.max_output_tokens) {
    out.warnings.push_back(Warning::Compatibility{
        "maxOutputTokens", "The model " + in_quotes(model) + " is unknown. The max output tokens have been limited to " +
                               std::to_string(caps.output_token_limit) +
                               ". Set maxOutputTokens explicitly to override this limit."});
  }

  // 2. Sampling parameters on models that reject them.
  std::optional<double> temperature = options.temperature;
  std::optional<double> top_k = options.top_k;
  std::optional<double> top_p = options.top_p;
  // Clearing the local copies keeps the parameters out of the body and also prevents a second
  // warning about them in the thinking step.
  if (caps.rejects_sampling_parameters) {
    for (auto [value, name] : {std::pair{&temperature, "temperature"}, {&top_k, "topK"}, {&top_p, "topP"}}) {
      if (!*value) continue;
      out.warnings.push_back(
          Warning::Unsupported{name, std::string(name) + " is not supported by " + model + " and will be ignored"});
      value->reset();
    }
  }

  // The Messages API takes no response format: say so rather than drop it unseen.
  if (options.response_format && options.response_format->kind == core::ResponseFormat::Kind::Json)
    out.warnings.push_back(Warning::Unsupported{"responseFormat", "JSON response format is not supported by this model"});

  // 3-5. Thinking and effort.
  std::optional<Json> thinking_option = anthropic_provider_option(options.provider_options, "thinking");
  // An explicit effort in the provider options wins: the general reasoning setting below is then
  // not looked at, neither for effort nor for thinking.
  std::optional<std::string> effort;
  if (auto e = anthropic_provider_option(options.provider_options, "effort"); e && e->is_string())
    effort = e->get<std::string>();
  if (!effort && options.reasoning && *options.reasoning != ReasoningEffort::ProviderDefault) {
    std::optional<Json> derived;
    std::optional<std::string> derived_effort;
    if (*options.reasoning == ReasoningEffort::None) {
      derived = Json{{"type", "disabled"}};
    } else if (caps.supports_adaptive_thinking) {
      derived = Json{{"type", "adaptive"}};
      const std::string_view name = core::display_reasoning_effort(*options.reasoning);
      derived_effort = std::string(effort_for(*options.reasoning, caps.supports_xhigh_effort).effort);
      // Tells the caller when the level was not available under its own name, as with Minimal,
      // which is sent as "low".
      if (*derived_effort != name) {
        out.warnings.push_back(Warning::Compatibility{
            "reasoning", "reasoning " + in_quotes(name) + " is not directly supported by this model. mapped to effort " +
                             in_quotes(*derived_effort) + "."});
      }
    } else {
      // The budget is a share of the model's limit, raised to at least 1024 and then held to the
      // limit. With a limit of 64000, High gives 38400; with 4096, Minimal gives 82, which is
      // raised to 1024.
      const double limit = caps.output_token_limit;
      const double r = std::round(limit * effort_for(*options.reasoning, false).budget_ratio);
      const std::uint64_t budget = std::min<std::uint64_t>(
          std::max<std::uint64_t>(static_cast<std::uint64_t>(std::clamp(r, 0.0, 4294967295.0)), 1024),
          caps.output_token_limit);
      derived = Json{{"type", "enabled"}, {"budgetTokens", budget}};
    }
    // The caller's own thinking option stays in force over the derived one. The derived effort is
    // still used beside it, unless that option disables thinking.
    if (!thinking_option) thinking_option = std::move(derived);
    if (derived_effort && !is_disabled(thinking_option)) effort = std::move(derived_effort);
  }
  // An unset effort equals neither name, so this passes over it; "low", "medium" and "high" also
  // stay as they are.
  if (caps.lowers_effort_without_thinking && is_disabled(thinking_option) && (effort == "xhigh" || effort == "max")) {
    out.warnings.push_back(Warning::Unsupported{
        "providerOptions.anthropic.effort", "effort '" + *effort + "' is not supported by " + model +
                                                " when thinking is disabled. The effort has been lowered to 'high'."});
    effort = "high";
  }
  // Read only now, when the option can no longer change; the steps below use this value and not
  // the raw option.
  Thinking thinking = read_thinking(thinking_option);

  // 7. Messages.
  const std::span<const core::Tool> tools =
      options.tools ? std::span<const core::Tool>(*options.tools) : std::span<const core::Tool>();
  const ProviderToolNames names = provider_tool_name_map(tools);
  AnthropicMessagesConversion conversion = build_anthropic_messages(options.prompt, thinking.enabled(), names);
  out.betas.merge(conversion.betas);
  for (auto& w : conversion.warnings) out.warnings.push_back(std::move(w));

  // 8. Thinking's budget and max_tokens, worked out before the body is
  // written: the service counts the budget inside max_tokens.
  const std::pair<std::optional<double>*, const char*> sampling[] = {
      {&temperature, "temperature"}, {&top_k, "topK"}, {&top_p, "topP"}};
  if (thinking.enabled()) {
    // Adaptive thinking carries no budget, so only "enabled" gets the default.
    if (thinking.type == "enabled" && !thinking.budget) {
      out.warnings.push_back(Warning::Compatibility{
          "extended thinking", "thinking budget is required when thinking is enabled. using default budget of " +
                                   std::string(kMinimumThinkingBudget) + " tokens."});
      thinking.budget = kDefaultThinkingBudget;
    }
    // This only warns. The values are kept out by the check on thinking where the body is written.
    for (auto [value, name] : sampling) {
      if (*value)
        out.warnings.push_back(
            Warning::Unsupported{name, std::string(name) + " is not supported when thinking is enabled"});
    }
    if (thinking.budget && *thinking.budget != 0) {
      // max_tokens may not pass the model's limit (or the caller's own
      // larger max_tokens), and the budget must stay below it.
      const std::uint64_t cap = std::max<std::uint64_t>(caps.output_token_limit, max_tokens);
      // max_tokens grows by the budget so that the answer keeps its room: 1000 plus a budget of
      // 2000 gives 3000. The addition saturates, so a huge budget cannot wrap round to a small
      // sum.
      const std::uint64_t sum = core::saturating_add_u64(max_tokens, *thinking.budget);
      max_tokens = std::min(sum, cap);
      // Reached when the cap cuts the sum. With a limit of 64000, max_tokens 1000 and a budget of
      // 70000, max_tokens becomes 64000 and the budget 63999. The subtraction cannot wrap, as
      // max_tokens is at least 1 here.
      if (*thinking.budget >= max_tokens) {
        const std::uint64_t lowered = max_tokens - 1;
        out.warnings.push_back(Warning::Compatibility{
            "extended thinking", "thinking budget of " + std::to_string(*thinking.budget) +
                                     " tokens does not fit below max_tokens " + std::to_string(max_tokens) + " of " +
                                     model + ". The budget has been lowered to " + std::to_string(lowered) + "."});
        thinking.budget = lowered;
      }
    }
  }

  // 10. Tools.
  ToolPreparation how;
  if (auto v = anthropic_provider_option(options.provider_options, "disableParallelToolUse"); v && v->is_boolean())
    how.disable_parallel_tool_use = v->get<bool>();
  if (streaming) {
    // While streaming, tool streaming is on unless the caller gives a boolean false; without
    // streaming the option is not read and the default of ToolPreparation stands.
    auto v = anthropic_provider_option(options.provider_options, "toolStreaming");
    how.tool_streaming = v && v->is_boolean() ? v->get<bool>() : true;
  }
  how.supports_structured_outputs = caps.supports_structured_outputs;
  PreparedAnthropicTools prepared = prepare_anthropic_tools(tools, options.tool_choice, how);
  for (auto& w : prepared.warnings) out.warnings.push_back(std::move(w));
  out.betas.merge(prepared.betas);

  // 11. MCP servers and the container.
  std::optional<Json> servers = mcp_servers(options, out.betas);
  std::optional<Json> container_value = container(options, out.betas, out.warnings);

  // The body, in its member order, each member written once.
  Json& body = out.body;
  body = Json::object();
  body["model"] = model;
  body["messages"] = std::move(conversion.messages);
  body["max_tokens"] = max_tokens;
  body["stream"] = streaming;
  if (conversion.system) body["system"] = std::move(*conversion.system);
  // An empty type means no usable thinking option was found, and the member is left out.
  // "disabled" is still sent, as the type alone.
  if (!thinking.type.empty()) {
    Json t{{"type", thinking.type}};
    if (thinking.type == "enabled" && thinking.budget) t["budget_tokens"] = *thinking.budget;
    if (thinking.type == "adaptive" && thinking.display) t["display"] = *thinking.display;
    body["thinking"] = std::move(t);
  }
  if (effort) body["output_config"] = Json{{"effort", *effort}};
  if (!thinking.enabled()) {
    // JSON has no form for NaN or infinity, so such a value is written as null.
    auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(); };
    if (temperature) body["temperature"] = number(*temperature);
    if (top_p) body["top_p"] = number(*top_p);
    // The service takes top_k as an integer; a whole number is sent as one.
    if (top_k) {
      const double k = *top_k;
      // The range is checked before the cast, because converting a double that does not fit the
      // integer type is undefined. 40.0 is sent as 40 and 2.5 stays 2.5; NaN fails the comparisons
      // and ends as null.
      body["top_k"] = k >= 0 && k <= 4294967295.0 && std::trunc(k) == k ? Json(static_cast<std::uint64_t>(k)) : number(k);
    }
  }
  if (options.stop_sequences) body["stop_sequences"] = *options.stop_sequences;
  // Tools and tool choice are written only when the preparation returned them, so a call without
  // either has no such members.
  if (prepared.tools) {
    Json list = Json::array();
    for (Json& tool : *prepared.tools) {
      strip_null_members(tool);
      list.push_back(std::move(tool));
    }
    body["tools"] = std::move(list);
  }
  if (prepared.tool_choice) body["tool_choice"] = std::move(*prepared.tool_choice);
  if (servers) body["mcp_servers"] = std::move(*servers);
  if (container_value) body["container"] = std::move(*container_value);

  // 12. The caller's overrides, last.
  if (options.body_overrides) common::merge_json(body, *options.body_overrides);
  return out;
}

}  // namespace drelvo::providers::anthropic
