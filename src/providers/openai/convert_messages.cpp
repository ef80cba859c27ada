#include <variant>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "core/common/base64.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_parts.hpp"
#include "providers/openai/convert.hpp"

namespace drelvo::providers::openai {

using core::ContentPart;
using core::CoreError;
using core::Json;
using core::LanguageModelPromptMessage;
using core::Role;

namespace {

// The "openai" member of a part's provider options, when they have one.
const Json* openai_options(const std::optional<Json>& provider_options) {
  return provider_options ? common::json_member(*provider_options, "openai") : nullptr;
}

std::string_view media_kind(std::string_view media_type) { return media_type.substr(0, media_type.find('/')); }

struct MediaSource {
  std::string_view media_type;
  std::optional<std::string> data;  // base64
  std::optional<std::string_view> url;
  const Json* reference = nullptr;
  std::optional<std::string_view> filename;
  const std::optional<Json>* provider_options = nullptr;
};

// The entry of an image, audio or PDF part, or the text of why it cannot be sent.
std::variant<Json, std::string> convert_openai_media_part(const MediaSource& m, std::size_t index) {
  const auto breakpoint = openai_cache_breakpoint(*m.provider_options);
  Json entry;
  if (m.reference) {
    const Json* id = common::json_member(*m.reference, "openai");
    if (!id) return common::missing_reference_message(*m.reference, "openai");
    entry = {{"type", "file"}, {"file", {{"file_id", common::string_or_json_text(*id)}}}};
  } else if (media_kind(m.media_type) == "image") {
    std::string url;
    if (m.url) url = *m.url;
    else if (m.data) url = "data:" + common::resolve_image_media_type(m.media_type, *m.data) + ";base64," + *m.data;
    else return std::string("image part has no data or url");
    Json image = {{"url", std::move(url)}};
    const Json* openai = openai_options(*m.provider_options);
    if (const Json* detail = openai ? common::json_member(*openai, "imageDetail") : nullptr) image["detail"] = *detail;
    entry = {{"type", "image_url"}, {"image_url", std::move(image)}};
  } else if (media_kind(m.media_type) == "audio") {
    if (m.url) return std::string("audio file parts with URLs");
    if (!m.data) return std::string("audio part has no data");
    std::string_view format;
    if (m.media_type == "audio/wav") format = "wav";
    else if (m.media_type == "audio/mp3" || m.media_type == "audio/mpeg") format = "mp3";
    else return "audio content parts with media type " + std::string(m.media_type);
    entry = {{"type", "input_audio"}, {"input_audio", {{"data", *m.data}, {"format", format}}}};
  } else if (m.media_type == "application") {
    return std::string(R"(media type "application".*is not passed as inline bytes.*)");
  } else if (m.media_type == "application/pdf") {
    if (m.url) return std::string("PDF file parts with URLs");
    if (!m.data) return std::string("PDF part has no data");
    std::string name = m.filename ? std::string(*m.filename) : "part-" + std::to_string(index) + ".pdf";
    entry = {{"type", "file"},
             {"file", {{"filename", std::move(name)}, {"file_data", "data:application/pdf;base64," + *m.data}}}};
  } else {
    return "file part media type " + std::string(m.media_type);
  }
  if (breakpoint) entry["prompt_cache_breakpoint"] = *breakpoint;
  return entry;
}

Json media_entry(const MediaSource& source, std::size_t index) {
  auto converted = convert_openai_media_part(source, index);
  if (auto* error = std::get_if<std::string>(&converted)) throw CoreError::invalid_argument(std::move(*error));
  return std::move(std::get<Json>(converted));
}

std::optional<std::string_view> filename_of(const std::optional<std::string>& f) {
  if (!f) return std::nullopt;
  return *f;
}

template <class T>
std::string concat_texts(const LanguageModelPromptMessage& message) {
  std::string out;
  for (const auto& part : message.content)
    if (const auto* p = std::get_if<T>(&part.value)) out += p->text;
  return out;
}

Json system_message(const LanguageModelPromptMessage& message, SystemMessageMode mode) {
  const char* role = mode == SystemMessageMode::Developer ? "developer" : "system";
  for (const auto& part : message.content) {
    const auto* text = std::get_if<ContentPart::Text>(&part.value);
    if (!text) continue;
    if (auto breakpoint = openai_cache_breakpoint(text->provider_options)) {
      Json entry = {{"type", "text"}, {"text", text->text}, {"prompt_cache_breakpoint", std::move(*breakpoint)}};
      return {{"role", role}, {"content", Json::array({std::move(entry)})}};
    }
    return {{"role", role}, {"content", text->text}};
  }
  return {{"role", role}, {"content", ""}};
}

Json tool_calls_of(const LanguageModelPromptMessage& message) {
  Json calls = Json::array();
  for (const auto& part : message.content)
    if (auto call = openai_tool_call_json(part)) calls.push_back(std::move(*call));
  return calls;
}

Json groq_assistant_message(const LanguageModelPromptMessage& message) {
  Json out = {{"role", "assistant"}, {"content", concat_texts<ContentPart::Text>(message)}};
  if (auto reasoning = concat_texts<ContentPart::Reasoning>(message); !reasoning.empty())
    out["reasoning"] = std::move(reasoning);
  if (Json calls = tool_calls_of(message); !calls.empty()) out["tool_calls"] = std::move(calls);
  return out;
}

bool has_tool_call(const LanguageModelPromptMessage& message) {
  for (const auto& part : message.content)
    if (std::holds_alternative<ContentPart::ToolCall>(part.value)) return true;
  return false;
}

// An assistant's earlier reasoning, in the form the service takes back.
void add_prior_reasoning(Json& out, const LanguageModelPromptMessage& message, std::string_view provider_id,
                         std::string_view model_id) {
  if (is_openai_service(provider_id)) return;
  std::string reasoning = concat_texts<ContentPart::Reasoning>(message);
  if (reasoning.empty()) return;
  if (provider_id != kCerebras) {
    out["reasoning_content"] = std::move(reasoning);
    return;
  }
  // Cerebras wants it in the content, ahead of the answer, as its models
  // write it raw: inside think tags, except gpt-oss, which uses none.
  if (model_id.find("gpt-oss") == std::string_view::npos) reasoning = "<think>" + reasoning + "</think>";
  Json& content = out["content"];
  if (content.is_array()) content.insert(content.begin(), Json{{"type", "text"}, {"text", std::move(reasoning)}});
  else if (content.is_string()) content = std::move(reasoning) + content.get_ref<const std::string&>();
  else content = std::move(reasoning);
}

Json content_of(const LanguageModelPromptMessage& message) {
  const auto parts = collect_openai_sendable_parts(message);
  bool plain = true;
  for (const ContentPart* part : parts) {
    const auto* text = std::get_if<ContentPart::Text>(&part->value);
    if (!text || text->provider_options) plain = false;
  }
  if (plain) {
    std::string joined;
    for (const ContentPart* part : parts) joined += std::get<ContentPart::Text>(part->value).text;
    return joined;
  }
  Json content = Json::array();
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (Json entry = convert_openai_content_part(*parts[i], i); !entry.is_null()) content.push_back(std::move(entry));
  return content;
}

}  // namespace

std::optional<Json> openai_cache_breakpoint(const std::optional<Json>& provider_options) {
  const Json* openai = openai_options(provider_options);
  const Json* breakpoint = openai ? common::json_member(*openai, "promptCacheBreakpoint") : nullptr;
  if (!breakpoint) return std::nullopt;
  return *breakpoint;
}

std::optional<Json> openai_tool_call_json(const ContentPart& part) {
  const auto* call = std::get_if<ContentPart::ToolCall>(&part.value);
  if (!call) return std::nullopt;
  std::string arguments = call->input.is_null() ? "{}" : core::to_json_text(call->input);
  return Json{{"type", "function"},
              {"id", call->tool_call_id},
              {"function", {{"name", call->tool_name}, {"arguments", std::move(arguments)}}}};
}

std::optional<Json> openai_tool_result_message(const ContentPart& part) {
  const auto* result = std::get_if<ContentPart::ToolResult>(&part.value);
  if (!result) return std::nullopt;
  return Json{
      {"role", "tool"}, {"content", common::string_or_json_text(result->result)}, {"tool_call_id", result->tool_call_id}};
}

std::vector<const ContentPart*> collect_openai_sendable_parts(const LanguageModelPromptMessage& message) {
  std::vector<const ContentPart*> parts;
  for (const auto& part : message.content) {
    if (std::holds_alternative<ContentPart::Reasoning>(part.value)) continue;
    if (message.role == Role::Assistant && std::holds_alternative<ContentPart::ToolResult>(part.value)) continue;
    parts.push_back(&part);
  }
  return parts;
}

Json convert_openai_content_part(const ContentPart& part, std::size_t index) {
  return std::visit(
      [&](const auto& p) -> Json {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ContentPart::Text>) {
          Json entry = {{"type", "text"}, {"text", p.text}};
          if (auto breakpoint = openai_cache_breakpoint(p.provider_options))
            entry["prompt_cache_breakpoint"] = std::move(*breakpoint);
          return entry;
        } else if constexpr (std::is_same_v<T, ContentPart::Image>) {
          return media_entry({p.media_type, core::base64_encode(p.image), {}, nullptr, {}, &p.provider_options}, index);
        } else if constexpr (std::is_same_v<T, ContentPart::File>) {
          return media_entry(
              {p.media_type, core::base64_encode(p.data), {}, nullptr, filename_of(p.filename), &p.provider_options},
              index);
        } else if constexpr (std::is_same_v<T, ContentPart::FileBase64>) {
          return media_entry({p.media_type, p.data, {}, nullptr, filename_of(p.filename), &p.provider_options}, index);
        } else if constexpr (std::is_same_v<T, ContentPart::FileUrl>) {
          return media_entry({p.media_type, {}, p.url, nullptr, {}, &p.provider_options}, index);
        } else if constexpr (std::is_same_v<T, ContentPart::FileReference>) {
          return media_entry({p.media_type, {}, {}, &p.reference, filename_of(p.filename), &p.provider_options},
                             index);
        } else if constexpr (std::is_same_v<T, ContentPart::ToolCall>) {
          // Unlike an assistant's tool call entry, a null input stays "null".
          return {{"type", "tool_call"},
                  {"id", p.tool_call_id},
                  {"function", {{"name", p.tool_name}, {"arguments", core::to_json_text(p.input)}}}};
        } else {
          return nullptr;
        }
      },
      part.value);
}

bool is_openai_service(std::string_view provider_id) { return provider_id == "openai" || provider_id == "azure"; }

std::vector<Json> convert_openai_messages(std::span<const LanguageModelPromptMessage> prompt, SystemMessageMode mode,
                                          std::string_view provider_id, std::string_view model_id) {
  std::vector<Json> out;
  for (const auto& message : prompt) {
    switch (message.role) {
      case Role::System:
        if (mode != SystemMessageMode::Remove) out.push_back(system_message(message, mode));
        break;
      case Role::Tool:
        for (const auto& part : message.content)
          if (auto tool = openai_tool_result_message(part)) out.push_back(std::move(*tool));
        break;
      case Role::Assistant:
        if (provider_id == kGroq) {
          out.push_back(groq_assistant_message(message));
        } else if (has_tool_call(message)) {
          std::string text = concat_texts<ContentPart::Text>(message);
          Json entry = {{"role", "assistant"},
                        {"content", text.empty() ? Json(nullptr) : Json(std::move(text))},
                        {"tool_calls", tool_calls_of(message)}};
          add_prior_reasoning(entry, message, provider_id, model_id);
          out.push_back(std::move(entry));
        } else {
          Json entry = {{"role", "assistant"}, {"content", content_of(message)}};
          add_prior_reasoning(entry, message, provider_id, model_id);
          out.push_back(std::move(entry));
        }
        break;
      case Role::User:
        out.push_back({{"role", "user"}, {"content", content_of(message)}});
        break;
    }
  }
  return out;
}

}  // namespace drelvo::providers::openai
