// The tools the Messages service defines itself: their wire definitions with
// the beta each version needs, and the per-call maps between the names a
// caller gave them and their fixed wire names.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/json_fwd.hpp"
#include "core/model/tool.hpp"

namespace drelvo::providers::anthropic {

// Beta feature names of one request, unique and in byte order.
using BetaSet = std::set<std::string, std::less<>>;

struct ProviderToolNames {
  std::unordered_map<std::string, std::string> caller_to_wire;
  std::unordered_map<std::string, std::string> wire_to_caller;
};

// The wire name of a recognised provider tool id ("anthropic.web_search_20250305" -> "web_search").
std::optional<std::string_view> provider_tool_wire_name(std::string_view id);

ProviderToolNames provider_tool_name_map(std::span<const core::Tool> tools);
// The caller's name for a wire name, or the wire name itself.
std::string lookup_caller_tool_name(const ProviderToolNames& names, std::string_view wire_name);
// The wire name for a caller's name, or the caller's name itself.
std::string lookup_wire_tool_name(const ProviderToolNames& names, std::string_view caller_name);

// Whether the service runs a tool of this wire name itself (its calls come
// back as "server_tool_use" blocks).
bool is_server_tool_wire_name(std::string_view wire_name);

// The tool definition for `id` (adding its beta to `betas`), or nothing for
// an id outside the table. Arguments the caller did not give are null.
std::optional<core::Json> convert_anthropic_provider_tool(std::string_view id, const core::Json& args, BetaSet& betas);
// A copy of `args[key]`, or null.
core::Json provider_tool_argument(const core::Json& args, std::string_view key);

}  // namespace drelvo::providers::anthropic
