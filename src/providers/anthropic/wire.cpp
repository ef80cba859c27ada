#include "providers/anthropic/wire.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"

namespace drelvo::providers::anthropic {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::RecordInfo;
using core::required;
using B = ContentBlock;

namespace {

constexpr std::string_view kTags[] = {
    "text",
    "tool_use",
    "thinking",
    "server_tool_use",
    "web_search_tool_result",
    "web_fetch_tool_result",
    "code_execution_tool_result",
    "bash_code_execution_tool_result",
    "text_editor_code_execution_tool_result",
    "tool_search_tool_result",
    "advisor_tool_result",
    "mcp_tool_use",
    "mcp_tool_result",
    "redacted_thinking",
};

constexpr FieldInfo kTextFields[] = {required<&B::Text::text>("text")};
constexpr RecordInfo kText{"struct variant ContentBlock::Text", kTextFields};

constexpr FieldInfo kToolUseFields[] = {
    required<&B::ToolUse::id>("id"),
    required<&B::ToolUse::name>("name"),
    required<&B::ToolUse::input>("input"),
};
constexpr RecordInfo kToolUse{"struct variant ContentBlock::ToolUse", kToolUseFields};

constexpr FieldInfo kThinkingFields[] = {
    required<&B::Thinking::thinking>("thinking"),
    core::optional<&B::Thinking::signature>("signature"),
};
constexpr RecordInfo kThinking{"struct variant ContentBlock::Thinking", kThinkingFields};

constexpr FieldInfo kServerToolUseFields[] = {
    defaulted<&B::ServerToolUse::id>("id"),
    defaulted<&B::ServerToolUse::name>("name"),
    defaulted<&B::ServerToolUse::input>("input"),
};
constexpr RecordInfo kServerToolUse{"struct variant ContentBlock::ServerToolUse", kServerToolUseFields};

constexpr FieldInfo kServerToolResultFields[] = {
    defaulted<&B::ServerToolResult::tool_use_id>("tool_use_id"),
    defaulted<&B::ServerToolResult::content>("content"),
};
constexpr RecordInfo kServerToolResult{"struct variant ContentBlock::ServerToolResult", kServerToolResultFields};

constexpr FieldInfo kMcpToolUseFields[] = {
    defaulted<&B::McpToolUse::id>("id"),
    defaulted<&B::McpToolUse::name>("name"),
    defaulted<&B::McpToolUse::input>("input"),
    defaulted<&B::McpToolUse::server_name>("server_name"),
};
constexpr RecordInfo kMcpToolUse{"struct variant ContentBlock::McpToolUse", kMcpToolUseFields};

constexpr FieldInfo kMcpToolResultFields[] = {
    defaulted<&B::McpToolResult::tool_use_id>("tool_use_id"),
    defaulted<&B::McpToolResult::content>("content"),
    defaulted<&B::McpToolResult::is_error>("is_error"),
};
constexpr RecordInfo kMcpToolResult{"struct variant ContentBlock::McpToolResult", kMcpToolResultFields};

constexpr FieldInfo kRedactedThinkingFields[] = {defaulted<&B::RedactedThinking::data>("data")};
constexpr RecordInfo kRedactedThinking{"struct variant ContentBlock::RedactedThinking", kRedactedThinkingFields};

constexpr FieldInfo kTokenDetailsFields[] = {defaulted<&OutputTokenDetails::thinking_tokens>("thinking_tokens")};
constexpr RecordInfo kTokenDetails{"struct OutputTokenDetails", kTokenDetailsFields};

constexpr FieldInfo kUsageFields[] = {
    defaulted<&AnthropicUsage::input_tokens>("input_tokens"),
    defaulted<&AnthropicUsage::output_tokens>("output_tokens"),
    defaulted<&AnthropicUsage::output_tokens_details>("output_tokens_details"),
    defaulted<&AnthropicUsage::cache_creation_input_tokens>("cache_creation_input_tokens"),
    defaulted<&AnthropicUsage::cache_read_input_tokens>("cache_read_input_tokens"),
};
constexpr RecordInfo kUsage{"struct AnthropicUsage", kUsageFields};

constexpr FieldInfo kResponseFields[] = {
    required<&AnthropicResponse::id>("id"),
    defaulted<&AnthropicResponse::model>("model"),
    required<&AnthropicResponse::content>("content"),
    defaulted<&AnthropicResponse::stop_reason>("stop_reason"),
    required<&AnthropicResponse::usage>("usage"),
    defaulted<&AnthropicResponse::context_management>("context_management"),
};
constexpr RecordInfo kResponse{"struct AnthropicResponse", kResponseFields};

template <class Kind>
ContentBlock read_block_kind(std::span<const std::pair<std::string, Json>> members, const RecordInfo& info) {
  Kind kind{};
  core::record_from_members(members, &kind, info);
  return ContentBlock{std::move(kind)};
}

ContentBlock server_tool_result(std::span<const std::pair<std::string, Json>> members, ServerToolResultKind kind) {
  B::ServerToolResult result{};
  core::record_from_members(members, &result, kServerToolResult);
  result.kind = kind;
  return ContentBlock{std::move(result)};
}

}  // namespace

ContentBlockTag visit_content_block_tag(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kTags); ++i)
    if (kTags[i] == tag) return static_cast<ContentBlockTag>(i);
  return ContentBlockTag::Other;
}

std::string_view type_tag(std::span<const std::pair<std::string, Json>> members) {
  const Json* tag = nullptr;
  for (const auto& [key, value] : members) {
    if (key != "type") continue;
    if (tag) core::throw_duplicate_field("type");
    tag = &value;
  }
  if (!tag) core::throw_missing_field("type");
  if (!tag->is_string()) core::throw_invalid_type(core::found_of(*tag), "variant identifier");
  return tag->get_ref<const std::string&>();
}

ContentBlock content_block_from_members(std::span<const std::pair<std::string, Json>> members) {
  using T = ContentBlockTag;
  using K = ServerToolResultKind;
  switch (visit_content_block_tag(type_tag(members))) {
    case T::Text: return read_block_kind<B::Text>(members, kText);
    case T::ToolUse: return read_block_kind<B::ToolUse>(members, kToolUse);
    case T::Thinking: return read_block_kind<B::Thinking>(members, kThinking);
    case T::ServerToolUse: return read_block_kind<B::ServerToolUse>(members, kServerToolUse);
    case T::WebSearchToolResult: return server_tool_result(members, K::WebSearch);
    case T::WebFetchToolResult: return server_tool_result(members, K::WebFetch);
    case T::CodeExecutionToolResult: return server_tool_result(members, K::CodeExecution);
    case T::BashCodeExecutionToolResult: return server_tool_result(members, K::BashCodeExecution);
    case T::TextEditorCodeExecutionToolResult: return server_tool_result(members, K::TextEditorCodeExecution);
    case T::ToolSearchToolResult: return server_tool_result(members, K::ToolSearch);
    case T::AdvisorToolResult: return server_tool_result(members, K::Advisor);
    case T::McpToolUse: return read_block_kind<B::McpToolUse>(members, kMcpToolUse);
    case T::McpToolResult: return read_block_kind<B::McpToolResult>(members, kMcpToolResult);
    case T::RedactedThinking: return read_block_kind<B::RedactedThinking>(members, kRedactedThinking);
    case T::Other: break;
  }
  return ContentBlock{B::Other{}};
}

ContentBlock deserialize_content_block(const Json& value) {
  if (!value.is_object()) core::throw_invalid_type(core::found_of(value), "internally tagged enum ContentBlock");
  std::vector<std::pair<std::string, Json>> members;
  members.reserve(value.size());
  for (const auto& [key, member] : value.items()) members.emplace_back(key, member);
  return content_block_from_members(members);
}

void read_json(core::JsonReader& r, ContentBlock& out) {
  const int c = r.peek_ws();
  if (c >= 0 && c != '{') r.fail_invalid_type("internally tagged enum ContentBlock");
  out = content_block_from_members(core::read_members(r));
}
void from_json_value(const Json& v, ContentBlock& out) { out = deserialize_content_block(v); }

void read_json(core::JsonReader& r, AnthropicUsage& out) { core::read_record(r, &out, kUsage); }
void read_json(core::JsonReader& r, OutputTokenDetails& out) { core::read_record(r, &out, kTokenDetails); }
void from_json_value(const Json& v, AnthropicUsage& out) { core::record_from_value(v, &out, kUsage); }
void from_json_value(const Json& v, OutputTokenDetails& out) { core::record_from_value(v, &out, kTokenDetails); }

AnthropicResponse parse_anthropic_response(std::string_view body) {
  return core::read_service_document(body, [](core::JsonReader& r) {
    AnthropicResponse out;
    core::read_record(r, &out, kResponse);
    return out;
  });
}

namespace {
Json count(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(); }
}  // namespace

Json serialize_output_token_details(const OutputTokenDetails& details) {
  return Json{{"thinking_tokens", count(details.thinking_tokens)}};
}

Json serialize_anthropic_usage(const AnthropicUsage& usage) {
  Json out = Json::object();
  out["input_tokens"] = count(usage.input_tokens);
  out["output_tokens"] = count(usage.output_tokens);
  out["output_tokens_details"] =
      usage.output_tokens_details ? serialize_output_token_details(*usage.output_tokens_details) : Json();
  out["cache_creation_input_tokens"] = count(usage.cache_creation_input_tokens);
  out["cache_read_input_tokens"] = count(usage.cache_read_input_tokens);
  return out;
}

}  // namespace drelvo::providers::anthropic
