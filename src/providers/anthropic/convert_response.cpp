/*
 * Converts a Messages answer into the shared model: content blocks become output items and token
 * counts become a core::Usage. convert_anthropic_content_blocks walks the blocks and hands each
 * result of a service-run tool to convert_server_tool_result, which picks the converter for its
 * kind; most converters rename wire keys and fall back to an error form. Counts take a separate
 * path: they are read through the record tables, folded in anthropic_usage_from_json and amended
 * by apply_message_delta_usage when a delta arrives. The source counter is the only mutable state
 * that outlives a call.
 */
#include "providers/anthropic/convert_response.hpp"

#include <atomic>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/json/json_read.hpp"
#include "core/model/saturating.hpp"
#include "providers/anthropic/block_utils.hpp"

namespace drelvo::providers::anthropic {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::OutputContent;
using core::RecordInfo;
using core::required;

// ---------------------------------------------------------------------------
// Usage

void from_json_value(const Json& v, AnthropicOutputTokensDetails& out);
void from_json_value(const Json& v, AnthropicUsageIteration& out);

namespace {

// Hooks for the record tables, which reach members through `read_json` too;
// these records are only read from values.
template <class T>
void read_json_via_value(core::JsonReader& r, T& out) {
  // Takes the whole value off the reader first and fills the record from it, so both ways of
  // reading go through the same field table and cannot drift apart.
  from_json_value(r.read_value(), out);
}

constexpr FieldInfo kDetailsFields[] = {defaulted<&AnthropicOutputTokensDetails::thinking_tokens>("thinking_tokens")};
constexpr RecordInfo kDetails{"struct AnthropicOutputTokensDetails", kDetailsFields};

// The fallback test and the choice of what to sum both compare an iteration's type, so that field
// is required; the counts may be left out and then stay 0.
constexpr FieldInfo kIterationFields[] = {
    required<&AnthropicUsageIteration::type>("type"),
    defaulted<&AnthropicUsageIteration::input_tokens>("input_tokens"),
    defaulted<&AnthropicUsageIteration::output_tokens>("output_tokens"),
};
constexpr RecordInfo kIteration{"struct AnthropicUsageIteration", kIterationFields};

}  // namespace

void read_json(core::JsonReader& r, AnthropicOutputTokensDetails& out) { read_json_via_value(r, out); }
void read_json(core::JsonReader& r, AnthropicUsageIteration& out) { read_json_via_value(r, out); }
void from_json_value(const Json& v, AnthropicOutputTokensDetails& out) { core::record_from_value(v, &out, kDetails); }
void from_json_value(const Json& v, AnthropicUsageIteration& out) { core::record_from_value(v, &out, kIteration); }

namespace {

// Each field is defaulted and optional, so a usage object without counts still reads, and its
// counts stay unknown instead of turning into 0.
constexpr FieldInfo kUsageInputFields[] = {
    defaulted<&AnthropicUsageInput::input_tokens>("input_tokens"),
    defaulted<&AnthropicUsageInput::output_tokens>("output_tokens"),
    defaulted<&AnthropicUsageInput::output_tokens_details>("output_tokens_details"),
    defaulted<&AnthropicUsageInput::cache_creation_input_tokens>("cache_creation_input_tokens"),
    defaulted<&AnthropicUsageInput::cache_read_input_tokens>("cache_read_input_tokens"),
    defaulted<&AnthropicUsageInput::iterations>("iterations"),
};
constexpr RecordInfo kUsageInput{"struct AnthropicUsageInput", kUsageInputFields};

// Text is what remains of the output once thinking is taken off: 100 and 30 give 70. The
// comparison keeps the unsigned subtraction from wrapping, so 100 and 120 give 0. If either count
// is unknown, the text count is unknown too.
std::optional<std::uint32_t> text_tokens(std::optional<std::uint64_t> output, std::optional<std::uint64_t> thinking) {
  if (!output || !thinking) return std::nullopt;
  return core::saturate_u32(*output > *thinking ? *output - *thinking : 0);
}

// Keeps unknown apart from 0 and clamps instead of truncating: 5,000,000,000 becomes
// 4,294,967,295, where a plain cast would give a small, plausible number.
std::optional<std::uint32_t> narrow(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return core::saturate_u32(*v);
}

}  // namespace

AnthropicUsageInput anthropic_usage_input_from_value(const Json& value) {
  AnthropicUsageInput out;
  core::record_from_value(value, &out, kUsageInput);
  return out;
}

AnthropicOutputTokensDetails anthropic_output_tokens_details_from_value(const Json& value) {
  AnthropicOutputTokensDetails out;
  from_json_value(value, out);
  return out;
}

AnthropicUsageIteration anthropic_usage_iteration_from_value(const Json& value) {
  AnthropicUsageIteration out;
  from_json_value(value, out);
  return out;
}

// Copies the "message" and "compaction" entries in their given order. Other types,
// "fallback_message" among them, are left out, so an empty result tells the caller there is
// nothing to sum.
std::vector<AnthropicUsageIteration> collect_anthropic_message_iterations(
    std::span<const AnthropicUsageIteration> iterations) {
  std::vector<AnthropicUsageIteration> out;
  for (const auto& it : iterations)
    if (it.type == "message" || it.type == "compaction") out.push_back(it);
  return out;
}

core::Usage anthropic_usage_from_json(const Json& value) {
  AnthropicUsageInput in;
  try {
    in = anthropic_usage_input_from_value(value);
  } catch (const core::JsonReadError&) {
    // The read error stops here, so a malformed usage does not cost the caller the answer. Only
    // raw is filled; the counts stay as a fresh Usage has them.
    core::Usage unread;
    unread.raw = value;
    return unread;
  }
  const std::uint64_t cache_write = in.cache_creation_input_tokens.value_or(0);
  const std::uint64_t cache_read = in.cache_read_input_tokens.value_or(0);
  std::optional<std::uint64_t> thinking;
  if (in.output_tokens_details) thinking = in.output_tokens_details->thinking_tokens;

  // Input and output counts the answer leaves out stay unknown, with what is
  // derived from them; cache counts left out are no cache use.
  std::optional<std::uint64_t> input = in.input_tokens;
  std::optional<std::uint64_t> output = in.output_tokens;
  // Iterations, when usable, replace the top-level counts and are not added to them. With 10 in
  // and 5 out at the top, a compaction of 100/20 and a message of 10/5 give 110 in and 25 out. A
  // single "fallback_message" entry turns this off and the top-level counts stand, as they do when
  // no entry qualifies. Cache and thinking counts are taken from the top level in either case.
  if (in.iterations && !in.iterations->empty()) {
    bool fallback = false;
    for (const auto& it : *in.iterations) fallback = fallback || it.type == "fallback_message";
    const auto messages = collect_anthropic_message_iterations(*in.iterations);
    if (!fallback && !messages.empty()) {
      // The sums must start from a known 0: input and output may still be unknown here, and the
      // loop dereferences both.
      input = output = 0;
      for (const auto& it : messages) {
        input = core::saturating_add_u64(*input, it.input_tokens);
        output = core::saturating_add_u64(*output, it.output_tokens);
      }
    }
  }

  core::Usage usage;
  // The service's input count excludes cached tokens, so the total adds them back: input 100,
  // cache read 50 and cache write 20 give a total of 170 with no_cache at 100. Without an input
  // count the total stays unset, since the cache counts alone would pass for a full total.
  if (input) {
    usage.input_tokens.total =
        core::saturate_u32(core::saturating_add_u64(core::saturating_add_u64(*input, cache_read), cache_write));
  }
  usage.input_tokens.no_cache = narrow(input);
  usage.input_tokens.cache_read = core::saturate_u32(cache_read);
  usage.input_tokens.cache_write = core::saturate_u32(cache_write);
  usage.output_tokens.total = narrow(output);
  // Uses the output count after the iterations were folded in, but the top-level thinking count:
  // 25 summed output tokens with 5 of thinking leave 20 for text.
  usage.output_tokens.text = text_tokens(output, thinking);
  usage.output_tokens.reasoning = narrow(thinking);
  usage.raw = value;
  return usage;
}

// Goes through the serialized form so that typed and raw usages share one set of rules, and raw is
// filled the same way for both.
core::Usage convert_anthropic_usage(const AnthropicUsage& usage) {
  return anthropic_usage_from_json(serialize_anthropic_usage(usage));
}

void apply_message_delta_usage(core::Usage& usage, const AnthropicUsage& delta) {
  std::optional<std::uint64_t> thinking;
  if (delta.output_tokens_details) thinking = delta.output_tokens_details->thinking_tokens;
  core::TokenUsage& out = usage.output_tokens;
  // Cleared before it is refilled, so no output count from an earlier event survives. A delta
  // without thinking details leaves text and reasoning unknown even if they were known before.
  out = core::TokenUsage{};
  out.total = delta.output_tokens;
  out.text = text_tokens(delta.output_tokens, thinking);
  out.reasoning = narrow(thinking);

  core::TokenUsage& in = usage.input_tokens;
  if (delta.input_tokens) in.no_cache = delta.input_tokens;
  if (delta.cache_read_input_tokens) in.cache_read = delta.cache_read_input_tokens;
  if (delta.cache_creation_input_tokens) in.cache_write = delta.cache_creation_input_tokens;
  // The total is rebuilt only when the delta brought an input-side count; otherwise the earlier
  // total stands. With no_cache 100 and cache_read 50 so far, a delta with 120 input tokens gives
  // 120 + 50 = 170. The sum runs in 64 bits, where three 32-bit counts cannot wrap, and is clamped
  // afterwards. It also needs a known no_cache.
  if (in.no_cache && (delta.input_tokens || delta.cache_read_input_tokens || delta.cache_creation_input_tokens)) {
    in.total = core::saturate_u32(std::uint64_t{in.no_cache.value_or(0)} + in.cache_read.value_or(0) +
                                  in.cache_write.value_or(0));
  }

  // Merging by key needs an object, so a missing or non-object raw is replaced by the serialized
  // form of an empty usage.
  Json raw = usage.raw && usage.raw->is_object() ? *usage.raw : serialize_anthropic_usage(AnthropicUsage{});
  const Json given = serialize_anthropic_usage(delta);
  // Nulls are skipped because they mean the delta has no such count; copying them would erase what
  // an earlier event reported. The merge works on top-level keys, so a nested object replaces the
  // old one whole.
  for (const auto& [key, value] : given.items())
    if (!value.is_null()) raw[key] = value;
  usage.raw = std::move(raw);
}

// ---------------------------------------------------------------------------
// Results of tools the service ran

namespace {

// The string check has to come first: get_ref throws on a value of another type. A content whose
// type is not a string therefore matches nothing and ends in its converter's error form.
bool type_is(const Json& content, std::string_view type) {
  const Json t = json_member_or_null(content, "type");
  return t.is_string() && t.get_ref<const std::string&>() == type;
}

// Shared by the converters for any content they do not recognise, so an unexpected shape is
// reported as an error result and not thrown. The wire's "error_code" becomes "errorCode", which
// the history conversion looks up first.
ServerToolResultValue error_form(std::string_view type, const Json& content) {
  return {Json{{"type", type}, {"errorCode", json_member_or_null(content, "error_code")}}, true};
}

}  // namespace

// The camelCase keys written here are the ones history::convert_web_search_result reads back when
// the result is sent again, so a key renamed here must be renamed there too.
Json convert_web_search_result_item(const Json& item) {
  return Json{{"url", json_member_or_null(item, "url")},
              {"title", json_member_or_null(item, "title")},
              {"pageAge", json_member_or_null(item, "page_age")},
              {"encryptedContent", json_member_or_null(item, "encrypted_content")},
              {"type", json_member_or_null(item, "type")}};
}

// The shape decides: hits come as an array, anything else is an error. An empty array is a
// successful search without hits.
ServerToolResultValue convert_web_search_result(const Json& content) {
  if (!content.is_array()) return error_form("web_search_tool_result_error", content);
  Json items = Json::array();
  for (const Json& e : content) items.push_back(convert_web_search_result_item(e));
  return {std::move(items), std::nullopt};
}

ServerToolResultValue convert_web_fetch_result(const Json& content) {
  if (!type_is(content, "web_fetch_result")) return error_form("web_fetch_tool_result_error", content);
  const Json document = json_member_or_null(content, "content");
  const Json source = json_member_or_null(document, "source");
  // nlohmann turns a brace list into an object only if each element is a pair that starts with a
  // string. An element of another shape would silently make that level an array.
  Json result{{"type", "web_fetch_result"},
              {"url", json_member_or_null(content, "url")},
              {"retrievedAt", json_member_or_null(content, "retrieved_at")},
              {"content",
               {{"type", "document"},
                {"title", json_member_or_null(document, "title")},
                {"citations", json_member_or_null(document, "citations")},
                {"source",
                 {{"type", json_member_or_null(source, "type")},
                  {"mediaType", json_member_or_null(source, "media_type")},
                  {"data", json_member_or_null(source, "data")}}}}}};
  return {std::move(result), std::nullopt};
}

// Both forms differ only in their type and output key: an encrypted result carries
// "encrypted_stdout" in place of "stdout". The keys keep their wire spelling, "return_code"
// included, and the history conversion expects them so.
ServerToolResultValue convert_code_execution_result(const Json& content) {
  for (const auto& [type, out_key] : {std::pair{"code_execution_result", "stdout"},
                                     std::pair{"encrypted_code_execution_result", "encrypted_stdout"}}) {
    if (!type_is(content, type)) continue;
    Json result{{"type", type},
                {out_key, json_member_or_null(content, out_key)},
                {"stderr", json_member_or_null(content, "stderr")},
                {"return_code", json_member_or_null(content, "return_code")},
                {"content", content_or_empty_array(content)}};
    return {std::move(result), std::nullopt};
  }
  return error_form("code_execution_tool_result_error", content);
}

ServerToolResultValue convert_tool_search_result(const Json& content) {
  const Json* list = nullptr;
  // The first of the two keys that holds an array wins, so a "content" of another type does not
  // hide "tool_references". The pointer avoids copying the list and stays valid because content
  // outlives it. A content that is itself a bare array has neither key and becomes an error.
  for (const char* key : {"content", "tool_references"}) {
    if (!content.is_object()) break;
    const auto it = content.find(key);
    if (it != content.end() && it->is_array()) {
      list = &*it;
      break;
    }
  }
  if (!list) return error_form("tool_search_tool_result_error", content);
  Json refs = Json::array();
  for (const Json& e : *list) refs.push_back(anthropic_tool_reference(e));
  return {std::move(refs), std::nullopt};
}

Json insert_stop_reason(Json object, const Json* value) {
  if (value && !value->is_null()) object["stopReason"] = *value;
  return object;
}

ServerToolResultValue convert_advisor_result(const Json& content) {
  // A named local, since insert_stop_reason takes a pointer and the value has to live until that
  // call returns.
  const Json stop_reason = json_member_or_null(content, "stop_reason");
  if (type_is(content, "advisor_result")) {
    return {insert_stop_reason(Json{{"type", "advisor_result"}, {"text", json_member_or_null(content, "text")}},
                               &stop_reason),
            std::nullopt};
  }
  if (type_is(content, "advisor_redacted_result")) {
    return {insert_stop_reason(Json{{"type", "advisor_redacted_result"},
                                    {"encryptedContent", json_member_or_null(content, "encrypted_content")}},
                               &stop_reason),
            std::nullopt};
  }
  return error_form("advisor_tool_result_error", content);
}

ServerToolResultValue convert_server_tool_result(ServerToolResultKind kind, const Json& content) {
  switch (kind) {
    case ServerToolResultKind::WebSearch: return convert_web_search_result(content);
    case ServerToolResultKind::WebFetch: return convert_web_fetch_result(content);
    case ServerToolResultKind::CodeExecution: return convert_code_execution_result(content);
    case ServerToolResultKind::ToolSearch: return convert_tool_search_result(content);
    case ServerToolResultKind::Advisor: return convert_advisor_result(content);
    // These two kinds keep their wire content, errors included, so is_error stays absent even for
    // a failed run. The history conversion relies on the untouched "type" to choose the block it
    // sends back.
    case ServerToolResultKind::BashCodeExecution:
    case ServerToolResultKind::TextEditorCodeExecution: break;
  }
  return {content, std::nullopt};
}

std::string server_tool_result_name(ServerToolResultKind kind, const ProviderToolNames& names) {
  switch (kind) {
    case ServerToolResultKind::WebSearch: return lookup_caller_tool_name(names, "web_search");
    case ServerToolResultKind::WebFetch: return lookup_caller_tool_name(names, "web_fetch");
    case ServerToolResultKind::Advisor: return lookup_caller_tool_name(names, "advisor");
    case ServerToolResultKind::ToolSearch: {
      // Two tools share this result kind and the block does not say which one ran, so the names
      // decide. A lookup that returns the wire name counts as no caller's name: if only the regex
      // tool is called "find", the first lookup yields "tool_search_tool_bm25" and the second
      // "find". With both renamed, the bm25 name is used.
      std::string bm25 = lookup_caller_tool_name(names, "tool_search_tool_bm25");
      if (bm25 != "tool_search_tool_bm25") return bm25;
      return lookup_caller_tool_name(names, "tool_search_tool_regex");
    }
    case ServerToolResultKind::CodeExecution:
    case ServerToolResultKind::BashCodeExecution:
    case ServerToolResultKind::TextEditorCodeExecution: break;
  }
  return lookup_caller_tool_name(names, "code_execution");
}

Json anthropic_tool_reference(const Json& reference) {
  return Json{{"type", json_member_or_null(reference, "type")}, {"toolName", json_member_or_null(reference, "tool_name")}};
}

namespace {
std::atomic<std::uint64_t> anthropic_source_counter{0};

std::optional<std::string> string_member(const Json& v, std::string_view key) {
  const Json m = json_member_or_null(v, key);
  // Checked because get<std::string> would throw on a null or a number; such a member is simply
  // left unset on the source.
  if (!m.is_string()) return std::nullopt;
  return m.get<std::string>();
}
}  // namespace

// fetch_add returns the value before the increment, so ids start at 0. Relaxed order is enough:
// ids only have to differ between threads, and no other data is published through the counter.
std::uint64_t next_anthropic_source_id() { return anthropic_source_counter.fetch_add(1, std::memory_order_relaxed); }

OutputContent::Source anthropic_web_search_source(const Json& result) {
  OutputContent::Source source;
  // Each call takes a new number, so converting the same result twice gives two ids, such as
  // "anthropic-source-0" and "anthropic-source-1".
  source.id = "anthropic-source-" + std::to_string(next_anthropic_source_id());
  source.source_type = "url";
  source.url = string_member(result, "url");
  source.title = string_member(result, "title");
  source.provider_metadata = Json{{"anthropic", {{"pageAge", json_member_or_null(result, "page_age")}}}};
  return source;
}

// ---------------------------------------------------------------------------
// Content

Json anthropic_mcp_metadata(const std::string& server_name) {
  return Json{{"anthropic", {{"type", "mcp-tool-use"}, {"serverName", server_name}}}};
}

namespace {
OutputContent::ToolCall tool_call(const std::string& id, std::string name, const Json& input) {
  OutputContent::ToolCall call;
  call.tool_call_id = id;
  call.tool_name = std::move(name);
  call.input = input;
  return call;
}
}  // namespace

std::vector<OutputContent> convert_anthropic_content_blocks(std::span<const ContentBlock> blocks,
                                                            const ProviderToolNames& names) {
  struct McpCall {
    const std::string* name;
    const std::string* server_name;
  };
  std::unordered_map<std::string_view, McpCall> mcp_index;
  // An MCP result carries only the id of its call, so the calls are indexed before anything is
  // converted, and a result finds its call wherever that stands. Keys and pointers refer into
  // blocks, which must stay unchanged meanwhile. For a repeated id the last call wins.
  for (const ContentBlock& block : blocks) {
    if (const auto* call = std::get_if<ContentBlock::McpToolUse>(&block.value))
      mcp_index.insert_or_assign(call->id, McpCall{&call->name, &call->server_name});
  }

  std::vector<OutputContent> out;
  // A lower estimate only: a web search adds one source per hit on top of its result.
  out.reserve(blocks.size());
  for (const ContentBlock& block : blocks) {
    std::visit(
        [&](const auto& b) {
          using B = std::decay_t<decltype(b)>;
          // The chain has no final else, so a block type without a branch here would compile and
          // add nothing to the output.
          if constexpr (std::is_same_v<B, ContentBlock::Text>) {
            out.push_back(OutputContent::Text{b.text, std::nullopt});
          } else if constexpr (std::is_same_v<B, ContentBlock::Thinking>) {
            // A missing signature is written as an explicit null, so the metadata has the same
            // shape either way.
            Json signature = b.signature ? Json(*b.signature) : Json();
            out.push_back(OutputContent::Reasoning{b.thinking, Json{{"anthropic", {{"signature", std::move(signature)}}}}});
          } else if constexpr (std::is_same_v<B, ContentBlock::RedactedThinking>) {
            out.push_back(OutputContent::Reasoning{"", Json{{"anthropic", {{"redactedData", b.data}}}}});
          } else if constexpr (std::is_same_v<B, ContentBlock::ToolUse>) {
            out.push_back(tool_call(b.id, b.name, b.input));
          } else if constexpr (std::is_same_v<B, ContentBlock::ServerToolUse>) {
            // Only tools run by the service have their names mapped back to the caller's; a plain
            // tool use above already carries the name to report.
            OutputContent::ToolCall call = tool_call(b.id, lookup_caller_tool_name(names, b.name), b.input);
            call.provider_executed = true;
            out.push_back(std::move(call));
          } else if constexpr (std::is_same_v<B, ContentBlock::ServerToolResult>) {
            ServerToolResultValue value = convert_server_tool_result(b.kind, b.content);
            OutputContent::ToolResult result;
            result.tool_call_id = b.tool_use_id;
            result.tool_name = server_tool_result_name(b.kind, names);
            result.result = std::move(value.result);
            result.is_error = value.is_error;
            out.push_back(std::move(result));
            // Sources follow their result and are built from the wire items, not from the
            // converted ones, because anthropic_web_search_source reads "page_age", which the
            // conversion has renamed to "pageAge".
            if (b.kind == ServerToolResultKind::WebSearch && b.content.is_array()) {
              for (const Json& item : b.content) out.push_back(anthropic_web_search_source(item));
            }
          } else if constexpr (std::is_same_v<B, ContentBlock::McpToolUse>) {
            OutputContent::ToolCall call = tool_call(b.id, b.name, b.input);
            call.provider_executed = true;
            call.dynamic = true;
            call.provider_metadata = anthropic_mcp_metadata(b.server_name);
            out.push_back(std::move(call));
          } else if constexpr (std::is_same_v<B, ContentBlock::McpToolResult>) {
            OutputContent::ToolResult result;
            result.tool_call_id = b.tool_use_id;
            result.result = b.content;
            result.is_error = b.is_error;
            result.dynamic = true;
            // A result whose call is not among these blocks is still reported, without a server
            // name in its metadata and with tool_name left at its default.
            if (const auto it = mcp_index.find(b.tool_use_id); it != mcp_index.end()) {
              result.tool_name = *it->second.name;
              result.provider_metadata = anthropic_mcp_metadata(*it->second.server_name);
            }
            out.push_back(std::move(result));
          }
        },
        block.value);
  }
  return out;
}

}  // namespace drelvo::providers::anthropic
