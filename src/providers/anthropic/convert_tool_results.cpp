/*
 * Turns stored results of service-run tools back into the blocks a request carries, undoing the
 * key renames of the response conversion. convert_provider_executed_tool_result first settles the
 * cache breakpoint, then handles MCP results by call id, then maps the caller's tool name to its
 * wire name to pick a converter. The converter supplies the content and, for code execution, the
 * block type as well. A result that fits no block is dropped with a warning.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "providers/anthropic/block_utils.hpp"
#include "providers/anthropic/convert_messages.hpp"

namespace drelvo::providers::anthropic {

using core::Json;

namespace {

// "errorCode", else "error_code", when a string; a non-string "errorCode"
// hides "error_code".
std::string error_code(const Json& v, std::string_view fallback) {
  // Both spellings occur in stored results: converted errors hold "errorCode", while bash errors
  // are kept raw and hold "error_code".
  if (v.is_object()) {
    for (const char* key : {"errorCode", "error_code"}) {
      const auto it = v.find(key);
      if (it == v.end()) continue;
      return it->is_string() ? it->get<std::string>() : std::string(fallback);
    }
  }
  // Also reached when the result is no object at all, such as a plain string, so the code sent is
  // a string in every case.
  return std::string(fallback);
}

std::optional<std::string> string_type(const Json& v) {
  const Json type = json_member_or_null(v, "type");
  if (!type.is_string()) return std::nullopt;
  return type.get<std::string>();
}

Json tool_search_content(const Json& r) {
  // Any non-array counts as a failed search, which matches the response side, where success is
  // stored as a bare array of references.
  if (!r.is_array()) return Json{{"type", "tool_search_tool_result_error"}, {"error_code", error_code(r, "unavailable")}};
  Json refs = Json::array();
  // The type is written as a constant and not copied from the entry; only the tool name is taken
  // from the stored reference.
  for (const Json& e : r) refs.push_back(Json{{"type", "tool_reference"}, {"tool_name", json_member_or_null(e, "toolName")}});
  return Json{{"type", "tool_search_tool_search_result"}, {"tool_references", std::move(refs)}};
}

Json advisor_content(const Json& r) {
  // Comparing an empty optional with a string is simply false, so a result without a string type
  // needs no check of its own and ends as an error.
  const auto type = string_type(r);
  if (type == "advisor_result") return copy_stop_reason(r, Json{{"type", "advisor_result"}, {"text", json_member_or_null(r, "text")}});
  if (type == "advisor_redacted_result") {
    return copy_stop_reason(
        r, Json{{"type", "advisor_redacted_result"}, {"encrypted_content", json_member_or_null(r, "encryptedContent")}});
  }
  return Json{{"type", "advisor_tool_result_error"}, {"error_code", error_code(r, "unavailable")}};
}

}  // namespace

namespace history {

Json convert_web_search_result(const Json& r) {
  if (!r.is_array()) return Json{{"type", "web_search_tool_result_error"}, {"error_code", error_code(r, "unavailable")}};
  Json out = Json::array();
  for (const Json& e : r) {
    out.push_back(Json{{"url", json_member_or_null(e, "url")},
                       {"title", json_member_or_null(e, "title")},
                       {"page_age", json_member_or_null(e, "pageAge")},
                       {"encrypted_content", json_member_or_null(e, "encryptedContent")},
                       {"type", json_member_or_null(e, "type")}});
  }
  return out;
}

Json convert_web_fetch_result(const Json& r, bool is_error) {
  // Either sign is enough: the flag may have been lost while the stored type still names the
  // error, or the other way round. Any other value is sent as a result.
  if (is_error || string_type(r) == "web_fetch_tool_result_error")
    return Json{{"type", "web_fetch_tool_result_error"}, {"error_code", error_code(r, "unavailable")}};
  const Json document = json_member_or_null(r, "content");
  const Json source = json_member_or_null(document, "source");
  return Json{{"type", "web_fetch_result"},
              {"url", json_member_or_null(r, "url")},
              {"retrieved_at", json_member_or_null(r, "retrievedAt")},
              {"content",
               {{"type", "document"},
                {"title", json_member_or_null(document, "title")},
                {"citations", json_member_or_null(document, "citations")},
                {"source",
                 {{"type", json_member_or_null(source, "type")},
                  {"media_type", json_member_or_null(source, "mediaType")},
                  {"data", json_member_or_null(source, "data")}}}}}};
}

// Gives the block type together with its content, because one tool name covers three block types
// and only the stored "type" tells them apart. An empty return means no block fits; the caller
// then warns and drops the part.
std::optional<std::pair<std::string, Json>> convert_code_execution_result(const Json& r,
                                                                          const std::optional<std::string>& type) {
  if (!type) return std::nullopt;
  // Rebuilds the content from a fixed set of keys, so extra members of the stored value are not
  // sent.
  auto run = [&](const char* kind, const char* out_key) {
    return Json{{"type", kind},
                {out_key, json_member_or_null(r, out_key)},
                {"stderr", json_member_or_null(r, "stderr")},
                {"return_code", json_member_or_null(r, "return_code")},
                {"content", content_or_empty_array(r)}};
  };
  auto error = [&](const char* kind) { return Json{{"type", kind}, {"error_code", error_code(r, "unknown")}}; };
  if (*type == "code_execution_result")
    return std::pair{"code_execution_tool_result", run("code_execution_result", "stdout")};
  if (*type == "encrypted_code_execution_result")
    return std::pair{"code_execution_tool_result", run("encrypted_code_execution_result", "encrypted_stdout")};
  if (*type == "bash_code_execution_result")
    return std::pair{"bash_code_execution_tool_result", run("bash_code_execution_result", "stdout")};
  if (*type == "code_execution_tool_result_error")
    return std::pair{"code_execution_tool_result", error("code_execution_tool_result_error")};
  if (*type == "bash_code_execution_tool_result_error")
    return std::pair{"bash_code_execution_tool_result", error("bash_code_execution_tool_result_error")};
  // Matched by prefix and passed on whole, because the response side stores text-editor content
  // unconverted, so there is nothing to rename.
  if (type->starts_with("text_editor_code_execution")) return std::pair{"text_editor_code_execution_tool_result", r};
  return std::nullopt;
}

}  // namespace history

std::optional<Json> convert_provider_executed_tool_result(const core::ContentPart::ToolResult& part,
                                                          const ProviderToolNames& names,
                                                          const std::unordered_set<std::string>& mcp_tool_use_ids,
                                                          std::vector<core::Warning>& warnings,
                                                          CacheControlValidator& validator, bool is_last_part,
                                                          const std::optional<Json>& message_provider_options) {
  const Json& r = part.result;
  // Settled before the kind is known: a dropped part still uses its breakpoint.
  std::optional<Json> cache = validator.validate(part.provider_options, "assistant message part", true);
  // The part's own options come first, then those of the tool output. The message's options are
  // tried only for the last part, and only if the output has none: output options that yield no
  // breakpoint still keep the message's from being used.
  if (!cache) {
    if (const auto output_options = tool_output_provider_options(r)) {
      cache = validator.validate(output_options, "tool result output", true);
    } else if (is_last_part) {
      cache = validator.validate(message_provider_options, "assistant message", true);
    }
  }

  // Tested before the name is looked at, so an MCP tool that happens to be called "web_search" is
  // not taken for the service's own. The content goes out as stored, and a missing error flag is
  // sent as false.
  if (mcp_tool_use_ids.contains(part.tool_call_id)) {
    return with_cache_control(Json{{"type", "mcp_tool_result"},
                                   {"tool_use_id", part.tool_call_id},
                                   {"is_error", part.is_error.value_or(false)},
                                   {"content", r}},
                              cache);
  }

  const std::string given = part.tool_name.value_or("");
  // The caller may have renamed the tool, so the branches compare the wire name, while the
  // warnings quote the name the caller knows.
  const std::string kind = lookup_wire_tool_name(names, given);
  std::string block_type;
  Json content;
  if (kind == "web_search") {
    block_type = "web_search_tool_result";
    content = history::convert_web_search_result(r);
  } else if (kind == "web_fetch") {
    block_type = "web_fetch_tool_result";
    content = history::convert_web_fetch_result(r, part.is_error.value_or(false));
  } else if (kind == "code_execution") {
    // Bash and text-editor results arrive here as well, since the response side reports all three
    // kinds under the "code_execution" name. A stored "bash_code_execution_result", for instance,
    // leaves as a "bash_code_execution_tool_result" block.
    auto converted = history::convert_code_execution_result(r, string_type(r));
    if (!converted) {
      warnings.push_back(core::Warning::Other{
          "provider executed tool result output value is not a valid code execution result for tool " + given});
      return std::nullopt;
    }
    block_type = std::move(converted->first);
    content = std::move(converted->second);
  } else if (kind == "tool_search_tool_bm25" || kind == "tool_search_tool_regex") {
    block_type = "tool_search_tool_result";
    content = tool_search_content(r);
  } else if (kind == "advisor") {
    block_type = "advisor_tool_result";
    // As with web search and tool search, the part's error flag is not consulted; the shape of the
    // stored value alone decides between result and error.
    content = advisor_content(r);
  } else {
    warnings.push_back(core::Warning::Other{"provider executed tool result for tool " + given + " is not supported"});
    return std::nullopt;
  }
  return with_cache_control(
      Json{{"type", std::move(block_type)}, {"tool_use_id", part.tool_call_id}, {"content", std::move(content)}}, cache);
}

}  // namespace drelvo::providers::anthropic
