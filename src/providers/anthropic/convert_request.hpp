// Turns one language-model call into a Messages request: the body in its
// fixed member order, the beta names it needs and the warnings raised on the
// way. Also the model facts the body depends on (the capability table and
// the legacy-model test), the stop-reason map, and the masking of secrets a
// body may carry before it is kept or shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/call_options.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/warning.hpp"
#include "providers/anthropic/provider_tools.hpp"

namespace drelvo::providers::anthropic {

struct AnthropicModelCapabilities {
  std::uint32_t output_token_limit = 4096;
  bool supports_adaptive_thinking = false;
  bool rejects_sampling_parameters = false;
  bool supports_xhigh_effort = false;
  bool lowers_effort_without_thinking = false;
  bool supports_structured_outputs = false;
  bool known = false;  // a named row of the table matched
};

AnthropicModelCapabilities anthropic_model_capabilities(std::string_view model_id);

// Old ids ("claude-2", "claude-instant-1.2", "claude-3-opus", ...) as opposed
// to new ids the table does not list yet.
bool is_legacy_anthropic_model(std::string_view model_id);

core::FinishReason map_anthropic_finish_reason(std::string_view raw);

// A copy of `provider_options["anthropic"][key]`, null included.
std::optional<core::Json> anthropic_provider_option(const std::optional<core::StringMap<core::Json>>& provider_options,
                                                    std::string_view key);

struct AnthropicRequest {
  core::Json body;
  std::vector<core::Warning> warnings;
  BetaSet betas;
};

// Throws the CoreError of message assembly or of a skill without its
// Anthropic reference; nothing partial is returned.
AnthropicRequest build_anthropic_request(std::string_view model_id, const core::CallOptions& options, bool streaming);

// One "mcpServers" entry in its wire shape.
core::Json convert_mcp_server_entry(const core::Json& entry);

// A copy of a request body in which the MCP servers' authorization tokens
// are masked, for everything that keeps or shows the body (errors handed
// back to Python, logs, recordings, describe()). The service gets the
// unmasked body.
core::Json redact_anthropic_request_body(const core::Json& body);

}  // namespace drelvo::providers::anthropic
