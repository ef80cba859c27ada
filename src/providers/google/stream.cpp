#include "providers/google/stream.hpp"

#include <string>
#include <unordered_set>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/sse_part_stream.hpp"
#include "providers/google/wire.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::google {

using common::json_member;
using core::Json;
using core::StreamPart;

namespace {

Json* mutable_member(Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* find_string_member(const Json& object, const char* key) {
  const Json* v = json_member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

Json member_or_empty_object(const Json& object, const char* key) {
  const Json* v = json_member(object, key);
  return v ? *v : Json::object();
}

std::optional<Json> metadata_of_signature(const std::string* signature) {
  if (!signature) return std::nullopt;
  return Json{{"google", Json{{"thoughtSignature", *signature}}}};
}

class GeminiStream final : public common::SsePartStream {
 public:
  GeminiStream(GeminiHost host, std::optional<std::string> timestamp, std::vector<core::Warning> warnings,
               transport::SseItem first, transport::SseDecoder events)
      : SsePartStream(std::move(warnings), std::move(first), std::move(events)),
        host_(host),
        timestamp_(std::move(timestamp)) {}

 private:
  void on_event(transport::SseEvent& event) override {
    StreamChunk chunk;
    try {
      chunk = parse_gemini_stream_chunk(event.data);
    } catch (const core::JsonReadError& e) {
      return fail(core::core_error_from_json(e));
    }
    on_chunk(chunk);
  }

  void on_chunk(StreamChunk& chunk) {
    if (chunk.error) return fail(google_stream_error(*chunk.error));
    if (!metadata_sent_ && chunk.response_id) {
      metadata_sent_ = true;
      parts_.emit(core::ResponseMetadata{std::move(chunk.response_id), timestamp_, std::move(chunk.model_version)});
    }
    // Converted once at the end: most chunks carry usage, only the last counts.
    if (chunk.usage_metadata) usage_ = std::move(chunk.usage_metadata);
    if (chunk.prompt_feedback) {
      // A blocked prompt gets no candidates: the stream finishes with the reason.
      if (auto blocked = blocked_prompt_finish(*chunk.prompt_feedback); blocked && !parts_.finish_reason())
        parts_.set_finish_reason(std::move(*blocked));
      metadata_.prompt_feedback = std::move(chunk.prompt_feedback);
    }
    if (!chunk.candidates || chunk.candidates->empty()) return;
    Candidate& candidate = chunk.candidates->front();

    if (candidate.grounding_metadata) metadata_.grounding_metadata = candidate.grounding_metadata;
    if (candidate.url_context_metadata) metadata_.url_context_metadata = std::move(candidate.url_context_metadata);
    for (auto& item : extract_google_grounding_sources(candidate.grounding_metadata, source_counter_)) {
      auto& source = std::get<core::OutputContent::Source>(item.value);
      if (!source.url || !seen_urls_.insert(*source.url).second) continue;
      parts_.emit(std::move(source));
    }
    if (candidate.content && candidate.content->parts)
      for (Json& part : *candidate.content->parts) on_part(part);

    if (candidate.finish_reason) {
      parts_.close_text();
      parts_.close_reasoning();
      if (candidate.safety_ratings) metadata_.safety_ratings = Json(std::move(*candidate.safety_ratings));
      if (candidate.finish_message) metadata_.finish_message = std::move(candidate.finish_message);
      parts_.set_finish_reason(map_google_finish_reason(*candidate.finish_reason, has_function_calls_));
    }
  }


  // The first member the part has decides its kind; "text" counts only as a string.
  void on_part(Json& part) {
    if (!part.is_object()) return;
    const std::string* signature = find_string_member(part, "thoughtSignature");
    if (const std::string* text = find_string_member(part, "text")) {
      on_text(part, *text, signature);
    } else if (const Json* call = json_member(part, "functionCall")) {
      on_function_call(*call, signature);
    } else if (const Json* code = json_member(part, "executableCode")) {
      const std::string* source = find_string_member(*code, "code");
      if (!source || source->empty()) return;
      pending_code_id_ = ids_.call_id(nullptr);
      core::OutputContent::ToolCall call{*pending_code_id_, "code_execution", *code, true, {}, {},
                                         code_execution_metadata(signature)};
      if (signature) call.thought_signature = *signature;
      parts_.emit(std::move(call));
    } else if (const Json* result = json_member(part, "codeExecutionResult")) {
      if (!pending_code_id_) return;
      Json value = Json::object();
      const Json* outcome = json_member(*result, "outcome");
      value["outcome"] = outcome ? *outcome : Json();
      const std::string* output = find_string_member(*result, "output");
      value["output"] = output ? *output : std::string();
      parts_.emit(core::OutputContent::ToolResult{std::exchange(pending_code_id_, std::nullopt).value(),
                                                  "code_execution", std::move(value), {}, {}, {},
                                                  code_execution_metadata(signature)});
    } else if (const Json* tool = json_member(part, "toolCall")) {
      on_server_tool_call(*tool, signature);
    } else if (const Json* response = json_member(part, "toolResponse")) {
      on_server_tool_response(*response, signature);
    } else if (Json* data = mutable_member(part, "inlineData")) {
      on_inline_data(*data, signature);
    }
  }

  void on_text(const Json& part, const std::string& text, const std::string* signature) {
    if (text.empty()) {
      // Only a signature to pass on, to whichever block is open.
      if (!signature) return;
      if (const auto& id = parts_.open_text_id())
        parts_.emit(StreamPart::TextDelta{*id, std::string(), metadata_of_signature(signature)});
      else if (const auto& rid = parts_.open_reasoning_id())
        parts_.emit(StreamPart::ReasoningDelta{*rid, std::string(), metadata_of_signature(signature)});
      return;
    }
    const Json* thought = json_member(part, "thought");
    if (thought && thought->is_boolean() && thought->get<bool>()) {
      parts_.close_text();
      parts_.reasoning_delta(parts_.open_reasoning_id() ? std::string() : ids_.next_block_id(), text,
                             metadata_of_signature(signature));
    } else {
      parts_.close_reasoning();
      parts_.text_delta(parts_.open_text_id() ? std::string() : ids_.next_block_id(), text, metadata_of_signature(signature));
    }
  }

  void on_function_call(const Json& call, const std::string* signature) {
    const std::string* name = find_string_member(call, "name");
    const std::string* given_id = find_string_member(call, "id");
    std::string id = ids_.call_id(given_id);
    Json args = member_or_empty_object(call, "args");
    const std::string tool_name = name ? *name : std::string();
    parts_.emit(StreamPart::ToolInputStart{id, tool_name, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    parts_.emit(StreamPart::ToolInputDelta{id, core::to_json_text(args), std::nullopt});
    parts_.emit(StreamPart::ToolInputEnd{id, std::nullopt});
    core::OutputContent::ToolCall out{std::move(id), tool_name, std::move(args), {}, {}, {}, {}};
    if (signature) out.thought_signature = *signature;
    out.provider_metadata = metadata_of_signature(signature);
    parts_.emit(std::move(out));
    has_function_calls_ = true;
  }

  void on_server_tool_call(const Json& tool, const std::string* signature) {
    const std::string* type = find_string_member(tool, "toolType");
    const std::string* given_id = find_string_member(tool, "id");
    std::string id = ids_.call_id(given_id);
    pending_server_tool_id_ = id;
    const std::string tool_type = type ? *type : std::string();
    core::OutputContent::ToolCall out{id, "server:" + tool_type, member_or_empty_object(tool, "args"), true, {}, {},
                                      server_tool_metadata(id, tool_type, signature)};
    if (signature) out.thought_signature = *signature;
    parts_.emit(std::move(out));
  }

  void on_server_tool_response(const Json& response, const std::string* signature) {
    const std::string* type = find_string_member(response, "toolType");
    std::string id;
    if (pending_server_tool_id_) {
      id = std::exchange(pending_server_tool_id_, std::nullopt).value();
      ids_.skip();
    } else {
      id = ids_.call_id(find_string_member(response, "id"));
    }
    const std::string tool_type = type ? *type : std::string();
    parts_.emit(core::OutputContent::ToolResult{id, "server:" + tool_type, member_or_empty_object(response, "response"),
                                                {}, {}, {}, server_tool_metadata(id, tool_type, signature)});
  }

  void on_inline_data(Json& data, const std::string* signature) {
    parts_.close_text();
    parts_.close_reasoning();
    Json* bytes = mutable_member(data, "data");
    const std::string* mime = find_string_member(data, "mimeType");
    if (!bytes || !bytes->is_string() || !mime) return;
    // The base64 text is moved, not copied: it may be megabytes.
    core::FileData::Base64 base64{std::move(bytes->get_ref<std::string&>())};
    parts_.emit(core::OutputContent::File{core::GeneratedFileData::Data{core::FileData{std::move(base64)}}, *mime,
                                          metadata_of_signature(signature)});
  }

  void on_end() override {
    parts_.close_text();
    parts_.close_reasoning();
    if (usage_) {
      core::Usage usage = convert_google_usage(*usage_);
      if (usage.raw) metadata_.usage_metadata = *usage.raw;
      parts_.set_usage(std::move(usage));
    }
    parts_.finish(google_provider_metadata(host_, std::move(metadata_)));
  }

  GeminiHost host_;
  std::optional<std::string> timestamp_;
  GoogleAnswerIds ids_;  // block ids and generated call ids
  std::uint64_t source_counter_ = 0;
  std::unordered_set<std::string> seen_urls_;
  std::optional<std::string> pending_code_id_;
  std::optional<std::string> pending_server_tool_id_;
  std::optional<GoogleUsageMetadata> usage_;
  GoogleAnswerMetadata metadata_;
  bool has_function_calls_ = false;
  bool metadata_sent_ = false;
};

}  // namespace

core::CoreError google_stream_error(const Json& error) {
  core::CoreError out = transport::stream_error_from_json(error);
  if (const std::string* status = find_string_member(error, "status")) {
    core::ApiCallError api = *out.api();
    api.provider_code = *status;
    out = core::CoreError::api_call(std::move(api));
  }
  return out;
}

std::unique_ptr<core::PartStream> gemini_stream_reader(GeminiHost host, std::optional<std::string> timestamp,
                                                       std::vector<core::Warning> warnings, transport::SseItem first,
                                                       transport::SseDecoder events) {
  return std::make_unique<GeminiStream>(host, std::move(timestamp), std::move(warnings), std::move(first),
                                        std::move(events));
}

boost::asio::awaitable<core::StreamResult> open_gemini_stream(common::ServiceCall call, Json request_body,
                                                              std::vector<core::Warning> warnings, GeminiHost host) {
  call.max_event_size = kGeminiMaxEventSize;
  common::StreamChecks checks;
  checks.first_event = [](const Json& value, std::string_view, std::uint16_t) {
    if (const Json* error = json_member(value, "error"); error && !error->is_null()) throw google_stream_error(*error);
  };
  auto opened = co_await common::open_event_stream(std::move(call), checks);
  std::optional<std::string> timestamp;
  if (host == GeminiHost::Vertex) {
    if (const std::string_view* date = opened.headers.find("date")) timestamp = *date;
  }
  core::StreamResult result;
  result.request_body = std::move(request_body);
  result.response_headers = opened.headers;
  result.stream = gemini_stream_reader(host, std::move(timestamp), std::move(warnings), std::move(opened.first),
                                       std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::google
