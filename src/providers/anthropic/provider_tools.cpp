/*
 * Holds the table of tools the Messages service defines and answers questions about it by id or by
 * wire name. Converting a tool finds its row, records the beta it needs and writes its JSON from
 * the row's layout and argument list, so a new version is mostly a new row. Separately, the name
 * maps are built once per call from its tools and then used to translate names in either
 * direction. Names outside the maps pass through unchanged, which is how function tools keep
 * theirs.
 */
#include "providers/anthropic/provider_tools.hpp"

#include <nlohmann/json.hpp>
#include <variant>

#include "providers/anthropic/block_utils.hpp"

namespace drelvo::providers::anthropic {

using core::Json;

namespace {

// Pairs the member name sent to the service with the key read from the caller's arguments. A
// snake_case key from the caller is not matched unless both spellings coincide, as with
// "citations".
struct Argument {
  std::string_view wire;
  std::string_view key;  // camelCase only
};

constexpr Argument kTextEditorArgs[] = {{"max_characters", "maxCharacters"}};
constexpr Argument kComputerArgs[] = {
    {"display_width_px", "displayWidthPx"}, {"display_height_px", "displayHeightPx"}, {"display_number", "displayNumber"}};
// Extends the list above by enable_zoom and is used only by the 20251124 computer tool; older
// versions never send that member.
constexpr Argument kComputerZoomArgs[] = {{"display_width_px", "displayWidthPx"},
                                          {"display_height_px", "displayHeightPx"},
                                          {"display_number", "displayNumber"},
                                          {"enable_zoom", "enableZoom"}};
constexpr Argument kWebSearchArgs[] = {{"max_uses", "maxUses"},
                                       {"allowed_domains", "allowedDomains"},
                                       {"blocked_domains", "blockedDomains"},
                                       {"user_location", "userLocation"}};
constexpr Argument kWebFetchArgs[] = {{"max_uses", "maxUses"},
                                      {"allowed_domains", "allowedDomains"},
                                      {"blocked_domains", "blockedDomains"},
                                      {"citations", "citations"},
                                      {"max_content_tokens", "maxContentTokens"}};

// Decides the order in which the members are written and how missing arguments are treated. It
// does not tell who runs a tool: the tool search rows use NameFirst although their names are in
// kServerToolNames.
enum class Layout : std::uint8_t {
  NameFirst,  // client tools: "name", then "type"
  TypeFirst,  // server tools: "type", then "name"
  Advisor,    // "type", "name", "model" always, the rest only when given
};

// The views and the span point to literals and static arrays, so a row can be used for the whole
// run of the program.
struct ProviderToolRow {
  std::string_view id;
  // Stored instead of derived from the id, because the two can differ beyond the prefix:
  // "anthropic.tool_search_regex_20251119" has the type "tool_search_tool_regex_20251119".
  std::string_view type;
  std::string_view name;
  std::string_view beta;  // empty: none
  Layout layout;
  std::span<const Argument> args;
};

// Name and beta belong to a version, not to a tool family. The text editor is "str_replace_editor"
// up to 20250124 and "str_replace_based_edit_tool" from 20250429, and web search needs a beta only
// in its 20260209 version. Ids must stay unique, since the first match wins.
constexpr ProviderToolRow kTools[] = {
    {"anthropic.bash_20241022", "bash_20241022", "bash", "computer-use-2024-10-22", Layout::NameFirst, {}},
    {"anthropic.bash_20250124", "bash_20250124", "bash", "computer-use-2025-01-24", Layout::NameFirst, {}},
    {"anthropic.text_editor_20241022", "text_editor_20241022", "str_replace_editor", "computer-use-2024-10-22",
     Layout::NameFirst, {}},
    {"anthropic.text_editor_20250124", "text_editor_20250124", "str_replace_editor", "computer-use-2025-01-24",
     Layout::NameFirst, {}},
    {"anthropic.text_editor_20250429", "text_editor_20250429", "str_replace_based_edit_tool", "computer-use-2025-01-24",
     Layout::NameFirst, {}},
    {"anthropic.text_editor_20250728", "text_editor_20250728", "str_replace_based_edit_tool", "", Layout::NameFirst,
     kTextEditorArgs},
    {"anthropic.computer_20241022", "computer_20241022", "computer", "computer-use-2024-10-22", Layout::NameFirst,
     kComputerArgs},
    {"anthropic.computer_20250124", "computer_20250124", "computer", "computer-use-2025-01-24", Layout::NameFirst,
     kComputerArgs},
    {"anthropic.computer_20251124", "computer_20251124", "computer", "computer-use-2025-11-24", Layout::NameFirst,
     kComputerZoomArgs},
    {"anthropic.code_execution_20250522", "code_execution_20250522", "code_execution", "code-execution-2025-05-22",
     Layout::TypeFirst, {}},
    {"anthropic.code_execution_20250825", "code_execution_20250825", "code_execution", "code-execution-2025-08-25",
     Layout::TypeFirst, {}},
    {"anthropic.code_execution_20260120", "code_execution_20260120", "code_execution", "", Layout::TypeFirst, {}},
    {"anthropic.web_search_20250305", "web_search_20250305", "web_search", "", Layout::TypeFirst, kWebSearchArgs},
    {"anthropic.web_search_20260209", "web_search_20260209", "web_search", "code-execution-web-tools-2026-02-09",
     Layout::TypeFirst, kWebSearchArgs},
    {"anthropic.web_fetch_20250910", "web_fetch_20250910", "web_fetch", "web-fetch-2025-09-10", Layout::TypeFirst,
     kWebFetchArgs},
    {"anthropic.web_fetch_20260209", "web_fetch_20260209", "web_fetch", "code-execution-web-tools-2026-02-09",
     Layout::TypeFirst, kWebFetchArgs},
    {"anthropic.memory_20250818", "memory_20250818", "memory", "context-management-2025-06-27", Layout::NameFirst, {}},
    {"anthropic.tool_search_regex_20251119", "tool_search_tool_regex_20251119", "tool_search_tool_regex", "",
     Layout::NameFirst, {}},
    {"anthropic.tool_search_bm25_20251119", "tool_search_tool_bm25_20251119", "tool_search_tool_bm25", "",
     Layout::NameFirst, {}},
    {"anthropic.advisor_20260301", "advisor_20260301", "advisor", "advisor-tool-2026-03-01", Layout::Advisor, {}},
};

// The names the service accepts in a "server_tool_use" block.
constexpr std::string_view kServerToolNames[] = {
    "advisor",          "web_search",          "web_fetch",
    "code_execution",   "bash_code_execution", "text_editor_code_execution",
    "tool_search_tool_regex", "tool_search_tool_bm25",
};

// Matches the full id exactly, version included, and returns null for an unknown one. The pointer
// refers to the static table and does not expire.
const ProviderToolRow* find_row(std::string_view id) {
  for (const auto& row : kTools)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace

std::optional<std::string_view> provider_tool_wire_name(std::string_view id) {
  const ProviderToolRow* row = find_row(id);
  if (!row) return std::nullopt;
  return row->name;
}

// Function tools and unknown ids are skipped, so their names are later returned as they are.
ProviderToolNames provider_tool_name_map(std::span<const core::Tool> tools) {
  ProviderToolNames names;
  for (const core::Tool& tool : tools) {
    const auto* provider = std::get_if<core::ProviderTool>(&tool.value);
    if (!provider) continue;
    const auto wire = provider_tool_wire_name(provider->id);
    if (!wire) continue;
    names.caller_to_wire.insert_or_assign(provider->name, std::string(*wire));
    // Several versions can share a wire name, and then the last tool wins in this direction. With
    // web_search_20250305 named "a" and web_search_20260209 named "b", both callers' names map to
    // "web_search", but "web_search" maps back to "b" only.
    names.wire_to_caller.insert_or_assign(std::string(*wire), provider->name);
  }
  return names;
}

std::string lookup_caller_tool_name(const ProviderToolNames& names, std::string_view wire_name) {
  // The map has no lookup by string_view, so a temporary string is needed for the key.
  const auto it = names.wire_to_caller.find(std::string(wire_name));
  return it == names.wire_to_caller.end() ? std::string(wire_name) : it->second;
}

std::string lookup_wire_tool_name(const ProviderToolNames& names, std::string_view caller_name) {
  const auto it = names.caller_to_wire.find(std::string(caller_name));
  return it == names.caller_to_wire.end() ? std::string(caller_name) : it->second;
}

// Uses its own list because some of these names, such as "bash_code_execution", have no row in the
// tool table. Plain "bash" is not among them and gives false.
bool is_server_tool_wire_name(std::string_view wire_name) {
  for (const auto name : kServerToolNames)
    if (name == wire_name) return true;
  return false;
}

Json provider_tool_argument(const Json& args, std::string_view key) { return json_member_or_null(args, key); }

// For web_search_20250305 with {"maxUses": 5}, the result has the type, the name "web_search" and
// max_uses 5, then allowed_domains, blocked_domains and user_location as null, and no beta is
// added.
std::optional<Json> convert_anthropic_provider_tool(std::string_view id, const Json& args, BetaSet& betas) {
  const ProviderToolRow* row = find_row(id);
  if (!row) return std::nullopt;
  // Comes after the row check, so an unknown id leaves the caller's set untouched.
  if (!row->beta.empty()) betas.emplace(row->beta);
  Json tool = Json::object();
  // The two branches differ only in assignment order, which shows in the output only as far as
  // Json keeps insertion order.
  if (row->layout == Layout::NameFirst) {
    tool["name"] = row->name;
    tool["type"] = row->type;
  } else {
    tool["type"] = row->type;
    tool["name"] = row->name;
  }
  // Each listed argument is written, given or not, so the set of members is fixed for a version.
  // Keys the caller passes that are not in the list are dropped without a warning.
  for (const Argument& a : row->args) tool[std::string(a.wire)] = provider_tool_argument(args, a.key);
  // The advisor row lists no arguments, so the loop above wrote nothing for it.
  if (row->layout == Layout::Advisor) {
    tool["model"] = provider_tool_argument(args, "model");
    // These two are written only if the key exists: {"model": "m", "maxUses": 3} gives model and
    // max_uses but no caching member. An explicit null counts as given and is sent as null.
    for (const Argument a : {Argument{"max_uses", "maxUses"}, Argument{"caching", "caching"}})
      if (args.is_object() && args.contains(std::string(a.key)))
        tool[std::string(a.wire)] = args.at(std::string(a.key));
  }
  return tool;
}

}  // namespace drelvo::providers::anthropic
