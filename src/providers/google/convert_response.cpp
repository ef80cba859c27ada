/*
 * Turns a complete answer into the items, usage, finish reason and metadata of the core model. A
 * candidate's parts are converted in order through one shared state, which holds the block count,
 * the open text run and the ids of calls still waiting for a result; grounding sources follow
 * them. Whether a function call was seen is handed back beside the items, since the finish
 * reason's mapping asks for it. Missing or wrongly typed members are skipped or given a default
 * rather than raised as errors.
 */
#include "providers/google/convert_response.hpp"

#include <string>

#include "core/model/saturating.hpp"
#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::google {

using common::json_member;
using core::Json;
using core::OutputContent;

namespace {

// A missing member and one of another type look the same to the caller; an empty string still
// counts as a value.
std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* v = json_member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The id is the count before the step: a counter at 0 gives "0" and is left at 1.
std::string next_id(std::uint64_t& counter) { return std::to_string(counter++); }

// Takes a number on each call, so it is called only once a source is certain; skipped chunks then
// leave no gap in the ids.
OutputContent::Source source(std::uint64_t& counter, const char* type, std::optional<std::string> url,
                             std::optional<std::string> title) {
  return OutputContent::Source{next_id(counter), type, std::move(url), std::move(title), std::nullopt};
}

bool is_http_url(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// The first of the four members found decides, even if it holds no address: a web or image chunk
// without one still gives a source, with no url.
std::optional<OutputContent::Source> chunk_source(const Json& chunk, std::uint64_t& counter) {
  if (const Json* web = json_member(chunk, "web"))
    return source(counter, "url", string_member(*web, "uri"), string_member(*web, "title"));
  if (const Json* image = json_member(chunk, "image"))
    return source(counter, "url", string_member(*image, "sourceUri"), string_member(*image, "title"));
  if (const Json* context = json_member(chunk, "retrievedContext")) {
    auto uri = string_member(*context, "uri");
    auto title = string_member(*context, "title");
    if (uri && is_http_url(*uri)) return source(counter, "url", std::move(uri), std::move(title));
    const Json* store = json_member(*context, "fileSearchStore");
    if (uri || (store && store->is_string()))
      return source(counter, "document", std::nullopt, title ? std::move(title) : std::optional<std::string>("Unknown Document"));
    return std::nullopt;
  }
  if (const Json* maps = json_member(chunk, "maps")) {
    auto uri = string_member(*maps, "uri");
    // Unlike a web chunk, a map chunk without an address is dropped.
    if (!uri) return std::nullopt;
    return source(counter, "url", std::move(uri), string_member(*maps, "title"));
  }
  return std::nullopt;
}

struct FinishRow {
  std::string_view raw;
  core::UnifiedFinishReason unified;
};

// Names are matched whole and in exact case. One that is not listed comes out as Other, so the
// rows saying Other only spell out the default.
constexpr FinishRow kFinishReasons[] = {
    {"STOP", core::UnifiedFinishReason::Stop},
    {"MAX_TOKENS", core::UnifiedFinishReason::Length},
    {"SAFETY", core::UnifiedFinishReason::ContentFilter},
    {"RECITATION", core::UnifiedFinishReason::ContentFilter},
    {"BLOCKLIST", core::UnifiedFinishReason::ContentFilter},
    {"PROHIBITED_CONTENT", core::UnifiedFinishReason::ContentFilter},
    {"SPII", core::UnifiedFinishReason::ContentFilter},
    {"IMAGE_SAFETY", core::UnifiedFinishReason::ContentFilter},
    {"IMAGE_PROHIBITED_CONTENT", core::UnifiedFinishReason::ContentFilter},
    {"IMAGE_RECITATION", core::UnifiedFinishReason::ContentFilter},
    {"LANGUAGE", core::UnifiedFinishReason::ContentFilter},
    {"ESCALATION", core::UnifiedFinishReason::ContentFilter},
    {"MODEL_ARMOR", core::UnifiedFinishReason::ContentFilter},
    {"MALFORMED_FUNCTION_CALL", core::UnifiedFinishReason::Error},
    {"UNEXPECTED_TOOL_CALL", core::UnifiedFinishReason::Error},
    {"TOO_MANY_TOOL_CALLS", core::UnifiedFinishReason::Error},
    {"MISSING_THOUGHT_SIGNATURE", core::UnifiedFinishReason::Error},
    {"MALFORMED_RESPONSE", core::UnifiedFinishReason::Error},
    {"PUP_LIMITED_DISABLED", core::UnifiedFinishReason::Error},
    // Cut at the request's token limit; the answer may be continued.
    {"CONTINUATION", core::UnifiedFinishReason::Length},
    // No image came where one was asked for, or the service gives no reason.
    {"NO_IMAGE", core::UnifiedFinishReason::Other},
    {"IMAGE_OTHER", core::UnifiedFinishReason::Other},
    {"OTHER", core::UnifiedFinishReason::Other},
    {"FINISH_REASON_UNSPECIFIED", core::UnifiedFinishReason::Other},
};

// The parts' kinds, in the order in which a part's members decide.
constexpr const char* kPartKinds[] = {"executableCode", "codeExecutionResult", "text", "functionCall",
                                      "inlineData",     "toolCall",            "toolResponse"};

// Block numbers follow the stream reader's count: each text or reasoning run
// (a stream's block) and each call or service-tool response takes the next
// number; a call without an id of the service's gets a generated one.
struct PartState {
  std::vector<OutputContent> out;
  // Set by a code part and used up by the result that follows, so that both items carry the same
  // id.
  std::optional<std::string> pending_code_execution_id;
  // Kept from a service-tool call for the next response, which takes it in place of any id of its
  // own.
  std::optional<std::string> pending_server_tool_call_id;
  // Set by function calls alone; code execution and service tools, already run by the service,
  // leave it false.
  bool function_call_seen = false;
  GoogleAnswerIds ids;
  bool in_text = false;
  bool in_reasoning = false;

  std::string call_id(const std::optional<std::string>& given) { return ids.call_id(given ? &*given : nullptr); }
  // A run of text (or of reasoning) is one block, as the stream reader
  // opens it; each ends the other.
  void text_run(bool thought) {
    bool& run = thought ? in_reasoning : in_text;
    (thought ? in_text : in_reasoning) = false;
    // Only the first part of a run takes a number: text, text, thought, text makes four items but
    // takes three numbers.
    if (!run) ids.skip();
    run = true;
  }
};

// Without a signature the item gets no metadata at all, not an empty object.
std::optional<Json> signature_metadata(const std::optional<std::string>& signature) {
  if (!signature) return std::nullopt;
  return Json{{"google", Json{{"thoughtSignature", *signature}}}};
}

// The pointer looks into v, so v must outlive its use; null means no signature.
const std::string* ptr(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

// A call without arguments gets {} as its input, not null.
Json copy_or_empty_object(const Json& object, const char* key) {
  const Json* v = json_member(object, key);
  return v ? *v : Json::object();
}

// A signature that came on its own goes onto the item before it, beside
// what that item's "google" metadata already says.
void add_signature(OutputContent& item, const std::string& signature) {
  // The lambda is compiled for each kind of item, so a kind added to the variant needs a
  // provider_metadata member too.
  std::visit(
      [&](auto& kind) {
        auto& metadata = kind.provider_metadata;
        if (metadata && metadata->is_object()) {
          const auto google = metadata->find("google");
          // Writing into the object in place keeps its other keys, such as the service tool's id
          // and type; an earlier signature is replaced.
          if (google != metadata->end() && google->is_object()) {
            (*google)["thoughtSignature"] = signature;
            return;
          }
        }
        // Items made from parts have either no metadata or a "google" object, so this meets only
        // items without any.
        metadata = signature_metadata(signature);
      },
      item.value);
}

// One part gives at most one item. A part with no known kind is passed over without touching the
// state.
void convert_part(const Json& part, PartState& s) {
  if (!part.is_object()) return;
  const auto signature = string_member(part, "thoughtSignature");
  std::string_view kind;
  const Json* value = nullptr;
  for (const char* k : kPartKinds) {
    const Json* v = json_member(part, k);
    // A "text" that is not a string does not decide the kind, so a later member of the same part
    // still can; this also makes the string access further down valid.
    if (!v || (std::string_view(k) == "text" && !v->is_string())) continue;
    kind = k;
    value = v;
    break;
  }
  if (!value) return;

  if (kind == "executableCode") {
    const Json* code = json_member(*value, "code");
    // Leaves before an id is taken, so empty code uses up no number and sets nothing pending.
    if (!code || !code->is_string() || code->get_ref<const std::string&>().empty()) return;
    std::string id = s.ids.call_id(nullptr);
    OutputContent::ToolCall call{id, "code_execution", *value, true, {}, signature, code_execution_metadata(ptr(signature))};
    s.out.push_back(std::move(call));
    s.pending_code_execution_id = std::move(id);
  } else if (kind == "codeExecutionResult") {
    // A result with no code before it has no call to answer and is dropped.
    if (!s.pending_code_execution_id) return;
    Json result = Json::object();
    const Json* outcome = json_member(*value, "outcome");
    // A missing outcome is kept as null, whereas missing output becomes an empty string.
    result["outcome"] = outcome ? *outcome : Json();
    result["output"] = string_member(*value, "output").value_or("");
    s.out.push_back(OutputContent::ToolResult{std::move(*s.pending_code_execution_id), "code_execution",
                                              std::move(result), {}, {}, {}, code_execution_metadata(ptr(signature))});
    // Moving the string out leaves the optional engaged, so without the reset a second result
    // would pass the check above with a moved-from id.
    s.pending_code_execution_id.reset();
  } else if (kind == "text") {
    const auto& text = value->get_ref<const std::string&>();
    // Empty text makes no item and opens no run; it serves only to carry a signature for the item
    // before it. As the first part, with nothing before it, its signature is lost.
    if (text.empty()) {
      if (!s.out.empty() && signature) add_signature(s.out.back(), *signature);
      return;
    }
    const Json* thought = json_member(part, "thought");
    // Only a JSON true marks reasoning; the string "true" or a number leaves the part as plain
    // text.
    const bool is_thought = thought && thought->is_boolean() && thought->get<bool>();
    s.text_run(is_thought);
    if (is_thought)
      s.out.push_back(OutputContent::Reasoning{text, signature_metadata(signature)});
    else
      s.out.push_back(OutputContent::Text{text, signature_metadata(signature)});
  } else if (kind == "functionCall") {
    // A call without a name or arguments is still passed on, with "" and {}, and still counts as a
    // function call.
    s.out.push_back(OutputContent::ToolCall{s.call_id(string_member(*value, "id")),
                                            string_member(*value, "name").value_or(""),
                                            copy_or_empty_object(*value, "args"),
                                            {},
                                            {},
                                            signature,
                                            signature_metadata(signature)});
    s.function_call_seen = true;
  } else if (kind == "inlineData") {
    auto data = string_member(*value, "data");
    auto mime = string_member(*value, "mimeType");
    // Done ahead of the check, so even a file that is dropped ends the open run and text after it
    // takes a new number. Calls leave the run open.
    s.in_text = s.in_reasoning = false;
    if (!data || !mime) return;
    s.out.push_back(OutputContent::File{core::GeneratedFileData::Data{core::FileData::Base64{std::move(*data)}},
                                        std::move(*mime), signature_metadata(signature)});
  } else if (kind == "toolCall") {
    const std::string type = string_member(*value, "toolType").value_or("");
    std::string id = s.call_id(string_member(*value, "id"));
    s.out.push_back(OutputContent::ToolCall{id, "server:" + type, copy_or_empty_object(*value, "args"), true, {},
                                            signature, server_tool_metadata(id, type, ptr(signature))});
    // The id can be moved only here, as the item and its metadata above both read it.
    s.pending_server_tool_call_id = std::move(id);
  } else {  // toolResponse
    const std::string type = string_member(*value, "toolType").value_or("");
    std::string id;
    if (s.pending_server_tool_call_id) {
      id = std::move(*s.pending_server_tool_call_id);
      s.pending_server_tool_call_id.reset();
      // The response reuses the call's id but still takes a block number, so the count has to step
      // on by hand.
      s.ids.skip();
    } else {
      id = s.call_id(string_member(*value, "id"));
    }
    // Built ahead of the item because braces evaluate from left to right: inside them, this would
    // read an id already moved from.
    Json metadata = server_tool_metadata(id, type, ptr(signature));
    s.out.push_back(OutputContent::ToolResult{std::move(id), "server:" + type,
                                              copy_or_empty_object(*value, "response"), {}, {}, {},
                                              std::move(metadata)});
  }
}

}  // namespace

// A missing count is taken as 0, so the input figures and the output total are set in any case.
core::Usage convert_google_usage(const GoogleUsageMetadata& usage) {
  const std::uint32_t prompt = usage.prompt_token_count.value_or(0);
  const std::uint32_t cached = usage.cached_content_token_count.value_or(0);
  core::Usage out;
  out.input_tokens.total = prompt;
  // The counts are unsigned, so a plain difference could wrap: 100 with 30 cached gives 70, while
  // 20 with 30 gives 0.
  out.input_tokens.no_cache = prompt > cached ? prompt - cached : 0;
  out.input_tokens.cache_read = cached;
  out.output_tokens.total =
      core::saturating_add(usage.candidates_token_count.value_or(0), usage.thoughts_token_count.value_or(0));
  // The candidates' count is the answer's text; thoughts are counted apart.
  if (usage.thoughts_token_count) {
    // The split is filled in only when thoughts are reported: 40 for the candidates and 10 for
    // thoughts give a total of 50, reasoning 10 and text 40.
    out.output_tokens.reasoning = usage.thoughts_token_count;
    out.output_tokens.text = usage.candidates_token_count.value_or(0);
  }
  out.raw = serialize_google_usage_metadata(usage);
  return out;
}

// The counter belongs to the caller, so ids run on if it is kept across calls. Missing metadata or
// a chunk list that is not an array gives no sources and leaves it as it was.
std::vector<OutputContent> extract_google_grounding_sources(const std::optional<Json>& grounding_metadata,
                                                            std::uint64_t& source_id_counter) {
  std::vector<OutputContent> out;
  if (!grounding_metadata) return out;
  const Json* chunks = json_member(*grounding_metadata, "groundingChunks");
  if (!chunks || !chunks->is_array()) return out;
  for (const auto& chunk : *chunks)
    if (auto s = chunk_source(chunk, source_id_counter)) out.emplace_back(std::move(*s));
  return out;
}

// A string "blockReason" alone decides; its text is kept as the raw reason, and feedback without
// one gives no finish.
std::optional<core::FinishReason> blocked_prompt_finish(const Json& prompt_feedback) {
  auto reason = string_member(prompt_feedback, "blockReason");
  if (!reason) return std::nullopt;
  return core::FinishReason{core::UnifiedFinishReason::ContentFilter, std::move(reason)};
}

core::FinishReason map_google_finish_reason(std::string_view raw, bool has_tool_calls) {
  core::FinishReason out{core::UnifiedFinishReason::Other, std::string(raw)};
  for (const auto& row : kFinishReasons)
    if (row.raw == raw) out.unified = row.unified;
  // Only a plain stop turns into ToolCalls: "MAX_TOKENS" with calls stays Length, so a cut answer
  // is not taken for a finished one. The raw text is kept either way.
  if (out.unified == core::UnifiedFinishReason::Stop && has_tool_calls)
    out.unified = core::UnifiedFinishReason::ToolCalls;
  return out;
}

namespace {

// A complete answer's sources follow its parts, numbered from 0.
void append_grounding_sources(const Candidate& candidate, std::vector<OutputContent>& out) {
  std::uint64_t counter = 0;
  for (auto& s : extract_google_grounding_sources(candidate.grounding_metadata, counter)) out.push_back(std::move(s));
}

}  // namespace

// The mark sets a code execution item apart from other calls and results once it is back in a
// prompt.
Json code_execution_metadata(const std::string* signature) {
  Json google = Json::object();
  google[kCodeExecutionMetadataKey] = true;
  if (signature) google["thoughtSignature"] = *signature;
  return Json{{"google", std::move(google)}};
}

// Call and response get the same id here when the response took over the pending one.
Json server_tool_metadata(const std::string& id, const std::string& type, const std::string* signature) {
  Json google = Json::object();
  google["serverToolCallId"] = id;
  google["serverToolType"] = type;
  if (signature) google["thoughtSignature"] = *signature;
  return Json{{"google", std::move(google)}};
}

// A candidate without content or parts is no error; it gives just its sources, if there are any.
GeminiCandidateContent convert_gemini_candidate_content(const Candidate& candidate) {
  PartState state;
  if (candidate.content && candidate.content->parts)
    for (const auto& part : *candidate.content->parts) convert_part(part, state);
  append_grounding_sources(candidate, state.out);
  return {std::move(state.out), state.function_call_seen};
}

Json google_provider_metadata(GeminiHost host, GoogleAnswerMetadata m) {
  // Missing values become null, so each key is present in the result whatever the answer held. It
  // moves out of m, which is this function's own copy.
  const auto value = [](std::optional<Json>& v) { return v ? std::move(*v) : Json(); };
  Json inner = Json::object();
  inner["promptFeedback"] = value(m.prompt_feedback);
  inner["groundingMetadata"] = value(m.grounding_metadata);
  inner["urlContextMetadata"] = value(m.url_context_metadata);
  inner["safetyRatings"] = value(m.safety_ratings);
  inner["usageMetadata"] = value(m.usage_metadata);
  inner["finishMessage"] = m.finish_message ? Json(std::move(*m.finish_message)) : Json();
  Json out = Json::object();
  // Only this answer-level object is keyed by host; the metadata on single items stands under
  // "google" for both.
  out[host == GeminiHost::GeminiApi ? "google" : "googleVertex"] = std::move(inner);
  return out;
}

}  // namespace drelvo::providers::google
