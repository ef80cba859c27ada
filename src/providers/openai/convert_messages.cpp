// The "messages" of a chat request, written over the writer type so that
// the request's text and its value come from this one code.
#include <variant>
#include <vector>

#include "core/common/base64.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_parts.hpp"
#include "providers/openai/convert.hpp"

namespace drelvo::providers::openai {

using core::ContentPart;
using core::CoreError;
using core::Json;
using core::LanguageModelPromptMessage;
using core::Role;
using namespace core::json_literals;

namespace {

[[noreturn]] void refuse(std::string why) { throw CoreError::invalid_argument(std::move(why)); }

// The "openai"."promptCacheBreakpoint" of a part's provider options.
const Json* cache_breakpoint(const std::optional<Json>& provider_options) {
  const Json* openai = provider_options ? common::json_member(*provider_options, "openai") : nullptr;
  return openai ? common::json_member(*openai, "promptCacheBreakpoint") : nullptr;
}

// Ends an entry of a content array, with its cache breakpoint when it has one.
template <class W>
void end_entry(W& w, const Json* breakpoint) {
  if (breakpoint) w.key("prompt_cache_breakpoint"_key).value(*breakpoint);
  w.end_object();
}

template <class W>
void write_text_entry(W& w, std::string_view text, const Json* breakpoint) {
  w.begin_object().member("type"_key, "text").member("text"_key, text);
  end_entry(w, breakpoint);
}

std::string_view media_kind(std::string_view media_type) { return media_type.substr(0, media_type.find('/')); }

struct MediaSource {
  std::string_view media_type;
  std::optional<std::string_view> data;  // base64
  std::optional<std::string_view> url;
  const Json* reference = nullptr;
  std::optional<std::string_view> filename;
  const std::optional<Json>* provider_options = nullptr;
};

// The entry of an image, audio or PDF part; throws for one that cannot be sent.
template <class W>
void write_media_entry(W& w, const MediaSource& m, std::size_t index) {
  const Json* breakpoint = cache_breakpoint(*m.provider_options);
  if (m.reference) {
    const Json* id = common::json_member(*m.reference, "openai");
    if (!id) refuse(common::missing_reference_message(*m.reference, "openai"));
    w.begin_object().member("type"_key, "file").key("file"_key).begin_object();
    w.member("file_id"_key, common::string_or_json_text(*id)).end_object();
  } else if (media_kind(m.media_type) == "image") {
    std::string url;
    if (m.url) url = *m.url;
    else if (m.data) url = common::data_url(common::resolve_image_media_type(m.media_type, *m.data), *m.data);
    else refuse("image part has no data or url");
    const Json* openai = m.provider_options->has_value() ? common::json_member(**m.provider_options, "openai") : nullptr;
    const Json* detail = openai ? common::json_member(*openai, "imageDetail") : nullptr;
    w.begin_object().member("type"_key, "image_url").key("image_url"_key).begin_object().member("url"_key, url);
    if (detail) w.key("detail"_key).value(*detail);
    w.end_object();
  } else if (media_kind(m.media_type) == "audio") {
    if (m.url) refuse("audio file parts with URLs");
    if (!m.data) refuse("audio part has no data");
    std::string_view format;
    if (m.media_type == "audio/wav") format = "wav";
    else if (m.media_type == "audio/mp3" || m.media_type == "audio/mpeg") format = "mp3";
    else refuse("audio content parts with media type " + std::string(m.media_type));
    w.begin_object().member("type"_key, "input_audio").key("input_audio"_key).begin_object();
    w.member("data"_key, *m.data).member("format"_key, format).end_object();
  } else if (m.media_type == "application") {
    refuse(R"(media type "application".*is not passed as inline bytes.*)");
  } else if (m.media_type == "application/pdf") {
    if (m.url) refuse("PDF file parts with URLs");
    if (!m.data) refuse("PDF part has no data");
    std::string name = m.filename ? std::string(*m.filename) : "part-" + std::to_string(index) + ".pdf";
    w.begin_object().member("type"_key, "file").key("file"_key).begin_object();
    w.member("filename"_key, name).member("file_data"_key, "data:application/pdf;base64," + std::string(*m.data));
    w.end_object();
  } else {
    refuse("file part media type " + std::string(m.media_type));
  }
  end_entry(w, breakpoint);
}

std::optional<std::string_view> filename_of(const std::optional<std::string>& f) {
  if (!f) return std::nullopt;
  return *f;
}

// One entry of a content array, or nothing for a part that gives none;
// `index` counts the sendable parts of the message.
template <class W>
void write_content_entry(W& w, const ContentPart& part, std::size_t index) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ContentPart::Text>) {
          write_text_entry(w, p.text, cache_breakpoint(p.provider_options));
        } else if constexpr (std::is_same_v<T, ContentPart::Image>) {
          const std::string data = core::base64_encode(p.image);
          write_media_entry(w, {p.media_type, data, {}, nullptr, {}, &p.provider_options}, index);
        } else if constexpr (std::is_same_v<T, ContentPart::File>) {
          const std::string data = core::base64_encode(p.data);
          write_media_entry(w, {p.media_type, data, {}, nullptr, filename_of(p.filename), &p.provider_options}, index);
        } else if constexpr (std::is_same_v<T, ContentPart::FileBase64>) {
          write_media_entry(w, {p.media_type, p.data, {}, nullptr, filename_of(p.filename), &p.provider_options},
                            index);
        } else if constexpr (std::is_same_v<T, ContentPart::FileUrl>) {
          write_media_entry(w, {p.media_type, {}, p.url, nullptr, {}, &p.provider_options}, index);
        } else if constexpr (std::is_same_v<T, ContentPart::FileReference>) {
          write_media_entry(w, {p.media_type, {}, {}, &p.reference, filename_of(p.filename), &p.provider_options},
                            index);
        } else if constexpr (std::is_same_v<T, ContentPart::ToolCall>) {
          // Unlike an assistant's tool call entry, a null input stays "null".
          w.begin_object().member("type"_key, "tool_call").member("id"_key, p.tool_call_id);
          w.key("function"_key).begin_object().member("name"_key, p.tool_name);
          w.member("arguments"_key, core::to_json_text(p.input)).end_object().end_object();
        }
      },
      part.value);
}

// The parts of a message that may enter its "content".
bool sendable(const LanguageModelPromptMessage& message, const ContentPart& part) {
  if (std::holds_alternative<ContentPart::Reasoning>(part.value)) return false;
  return message.role != Role::Assistant || !std::holds_alternative<ContentPart::ToolResult>(part.value);
}

// The "content" of a user or assistant message: its texts as one string
// when texts without provider options are all it sends, else an array of
// entries. `lead`, when not empty, goes ahead of them.
template <class W>
void write_content(W& w, const LanguageModelPromptMessage& message, std::string_view lead = {}) {
  bool texts_only = true;
  std::size_t count = 0;
  const ContentPart::Text* last_text = nullptr;
  for (const auto& part : message.content) {
    if (!sendable(message, part)) continue;
    ++count;
    const auto* text = std::get_if<ContentPart::Text>(&part.value);
    if (!text || text->provider_options) texts_only = false;
    last_text = text;
  }
  if (texts_only) {
    if (count == 1 && lead.empty()) {
      w.string(last_text->text);
      return;
    }
    std::string joined(lead);
    for (const auto& part : message.content)
      if (sendable(message, part)) joined += std::get<ContentPart::Text>(part.value).text;
    w.string(joined);
    return;
  }
  w.begin_array();
  if (!lead.empty()) write_text_entry(w, lead, nullptr);
  std::size_t index = 0;
  for (const auto& part : message.content)
    if (sendable(message, part)) write_content_entry(w, part, index++);
  w.end_array();
}

template <class T>
std::string concat_texts(const LanguageModelPromptMessage& message) {
  std::string out;
  for (const auto& part : message.content)
    if (const auto* p = std::get_if<T>(&part.value)) out += p->text;
  return out;
}

bool has_tool_call(const LanguageModelPromptMessage& message) {
  for (const auto& part : message.content)
    if (std::holds_alternative<ContentPart::ToolCall>(part.value)) return true;
  return false;
}

// A system message sends every text that says something: one as a string,
// several as text parts where the service documents them (OpenAI and
// Azure), else joined with a blank line, which every compatible service
// takes. A text with a cache breakpoint needs the parts.
template <class W>
void write_system_message(W& w, const LanguageModelPromptMessage& message, SystemMessageMode mode,
                          std::string_view provider_id) {
  w.begin_object().member("role"_key, mode == SystemMessageMode::Developer ? "developer" : "system");
  w.key("content"_key);
  std::vector<const ContentPart::Text*> texts;
  const ContentPart::Text* first = nullptr;
  bool breakpoint = false;
  for (const auto& part : message.content) {
    const auto* text = std::get_if<ContentPart::Text>(&part.value);
    if (!text) continue;
    if (!first) first = text;
    if (common::is_blank(text->text)) continue;
    texts.push_back(text);
    breakpoint = breakpoint || cache_breakpoint(text->provider_options);
  }
  if (breakpoint || (texts.size() > 1 && is_openai_service(provider_id))) {
    w.begin_array();
    for (const auto* text : texts) write_text_entry(w, text->text, cache_breakpoint(text->provider_options));
    w.end_array();
  } else if (texts.size() == 1) {
    w.string(texts.front()->text);
  } else if (texts.empty()) {
    w.string(first ? std::string_view(first->text) : std::string_view());
  } else {
    w.string(common::system_paragraphs(message.content));
  }
  w.end_object();
}

template <class W>
void write_tool_calls(W& w, const LanguageModelPromptMessage& message) {
  w.key("tool_calls"_key).begin_array();
  for (const auto& part : message.content) {
    const auto* call = std::get_if<ContentPart::ToolCall>(&part.value);
    if (!call) continue;
    w.begin_object().member("type"_key, "function").member("id"_key, call->tool_call_id);
    w.key("function"_key).begin_object().member("name"_key, call->tool_name);
    w.member("arguments"_key, call->input.is_null() ? std::string("{}") : core::to_json_text(call->input));
    w.end_object().end_object();
  }
  w.end_array();
}

template <class W>
void write_tool_messages(W& w, const LanguageModelPromptMessage& message) {
  for (const auto& part : message.content) {
    const auto* result = std::get_if<ContentPart::ToolResult>(&part.value);
    if (!result) continue;
    w.begin_object().member("role"_key, "tool").member("content"_key, common::string_or_json_text(result->result));
    w.member("tool_call_id"_key, result->tool_call_id).end_object();
  }
}

template <class W>
void write_groq_assistant_message(W& w, const LanguageModelPromptMessage& message) {
  w.begin_object().member("role"_key, "assistant").member("content"_key, concat_texts<ContentPart::Text>(message));
  if (auto reasoning = concat_texts<ContentPart::Reasoning>(message); !reasoning.empty())
    w.member("reasoning"_key, reasoning);
  if (has_tool_call(message)) write_tool_calls(w, message);
  w.end_object();
}

// An assistant's earlier reasoning in the form the service takes back: none
// for OpenAI's own service; ahead of the answer in the content for Cerebras,
// as its models write it raw (inside think tags, except gpt-oss, which uses
// none); else as "reasoning_content".
struct PriorReasoning {
  std::string text;
  bool in_content = false;
};

PriorReasoning prior_reasoning(const LanguageModelPromptMessage& message, std::string_view provider_id,
                               std::string_view model_id) {
  if (is_openai_service(provider_id)) return {};
  std::string reasoning = concat_texts<ContentPart::Reasoning>(message);
  if (reasoning.empty() || provider_id != kCerebras) return {std::move(reasoning), false};
  if (model_id.find("gpt-oss") == std::string_view::npos) reasoning = "<think>" + reasoning + "</think>";
  return {std::move(reasoning), true};
}

template <class W>
void write_assistant_message(W& w, const LanguageModelPromptMessage& message, std::string_view provider_id,
                             std::string_view model_id) {
  const PriorReasoning prior = prior_reasoning(message, provider_id, model_id);
  const std::string_view lead = prior.in_content ? std::string_view(prior.text) : std::string_view();
  w.begin_object().member("role"_key, "assistant").key("content"_key);
  if (has_tool_call(message)) {
    std::string text = std::string(lead) + concat_texts<ContentPart::Text>(message);
    if (text.empty()) w.null();
    else w.string(text);
    write_tool_calls(w, message);
  } else {
    write_content(w, message, lead);
  }
  if (!prior.in_content && !prior.text.empty()) w.member("reasoning_content"_key, prior.text);
  w.end_object();
}

}  // namespace

bool is_openai_service(std::string_view provider_id) { return provider_id == "openai" || provider_id == "azure"; }

template <class W>
void write_openai_messages(W& w, std::span<const LanguageModelPromptMessage> prompt, SystemMessageMode mode,
                           std::string_view provider_id, std::string_view model_id) {
  for (const auto& message : prompt) {
    switch (message.role) {
      case Role::System:
        if (mode != SystemMessageMode::Remove) write_system_message(w, message, mode, provider_id);
        break;
      case Role::Tool:
        write_tool_messages(w, message);
        break;
      case Role::Assistant:
        if (provider_id == kGroq) write_groq_assistant_message(w, message);
        else write_assistant_message(w, message, provider_id, model_id);
        break;
      case Role::User:
        w.begin_object().member("role"_key, "user").key("content"_key);
        write_content(w, message);
        w.end_object();
        break;
    }
  }
}

template void write_openai_messages(core::JsonWriter&, std::span<const LanguageModelPromptMessage>, SystemMessageMode,
                                    std::string_view, std::string_view);
template void write_openai_messages(core::JsonValueWriter&, std::span<const LanguageModelPromptMessage>,
                                    SystemMessageMode, std::string_view, std::string_view);

}  // namespace drelvo::providers::openai
