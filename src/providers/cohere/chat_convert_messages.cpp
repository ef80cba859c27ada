#include <variant>

#include "core/common/base64.hpp"
#include "core/text/utf8.hpp"
#include "providers/cohere/chat_convert.hpp"
#include "providers/common/prompt_parts.hpp"

namespace drelvo::providers::cohere {

using core::ContentPart;
using core::Json;
using core::LanguageModelPromptMessage;
using core::Role;

namespace {

using common::joined_text;

Json image_entry(std::string url) { return Json{{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}}; }

Json document(std::span<const std::uint8_t> data, const std::optional<std::string>& filename) {
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  Json fields{{"text", core::utf8_lossy(bytes)}};
  if (filename) fields["title"] = *filename;
  return Json{{"data", std::move(fields)}};
}

std::string_view top_level_type(std::string_view media_type) { return media_type.substr(0, media_type.find('/')); }

// Images go into the message; text files become documents of the request.
// The service reads documents as text, so a file of another kind (a PDF,
// say) is left out with a warning rather than sent as mangled text; so is
// every part a user message cannot carry.
Json user_message(const LanguageModelPromptMessage& message, CohereMessages& out) {
  Json entries = Json::array();
  bool has_image = false;
  auto add_image = [&](std::string url) {
    entries.push_back(image_entry(std::move(url)));
    has_image = true;
  };
  auto add_file = [&](const ContentPart& part, std::string_view media_type, std::span<const std::uint8_t> data,
                      const std::optional<std::string>& filename) {
    if (common::is_image_media_type(media_type)) {
      add_image(common::data_url(media_type, core::base64_encode(data)));
    } else if (top_level_type(media_type) == "text") {
      out.documents.push_back(document(data, filename));
    } else {
      out.warnings.push_back(common::unsent_part_warning(
          part, "Cohere reads documents as text and cannot take a file of media type " + std::string(media_type) +
                    "; the part is not sent"));
    }
  };
  for (const auto& part : message.content) {
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, ContentPart::Text>) {
            if (!p.text.empty()) entries.push_back(Json{{"type", "text"}, {"text", p.text}});
          } else if constexpr (std::is_same_v<P, ContentPart::Image>) {
            add_image(common::data_url(p.media_type, core::base64_encode(p.image)));
          } else if constexpr (std::is_same_v<P, ContentPart::File>) {
            add_file(part, p.media_type, p.data, p.filename);
          } else if constexpr (std::is_same_v<P, ContentPart::FileBase64>) {
            if (common::is_image_media_type(p.media_type)) add_image(common::data_url(p.media_type, p.data));
            else add_file(part, p.media_type, core::base64_decode(p.data).value_or(core::Bytes{}), p.filename);
          } else if constexpr (std::is_same_v<P, ContentPart::FileUrl>) {
            if (common::is_image_media_type(p.media_type)) {
              add_image(p.url);
            } else {
              out.warnings.push_back(common::unsent_part_warning(
                  part, "Cohere takes files by URL only as images, not " + p.media_type + "; the part is not sent"));
            }
          } else {
            out.warnings.push_back(common::unsent_part_warning(
                part, std::string("Cohere user messages cannot carry ") + std::string(core::content_part_tag(part)) +
                          " parts; the part is not sent"));
          }
        },
        part.value);
  }
  if (has_image) return Json{{"role", "user"}, {"content", std::move(entries)}};
  std::string text;
  for (const Json& entry : entries)
    if (auto part = cohere_extract_text_part(entry)) text += *part;
  return Json{{"role", "user"}, {"content", std::move(text)}};
}

// With tool calls the text of the turn goes as its tool plan: the service
// takes either content or tool calls on an assistant message.
Json assistant_message(const LanguageModelPromptMessage& message) {
  Json calls = common::chat_assistant_tool_calls(message.content);
  std::string text = joined_text(message.content);
  if (calls.empty()) return Json{{"role", "assistant"}, {"content", std::move(text)}};
  Json out{{"role", "assistant"}, {"tool_calls", std::move(calls)}};
  if (!text.empty()) out["tool_plan"] = std::move(text);
  return out;
}

}  // namespace

std::optional<Json> cohere_assistant_tool_call(const ContentPart& part) {
  Json calls = common::chat_assistant_tool_calls(std::span(&part, 1));
  if (calls.empty()) return std::nullopt;
  return std::move(calls[0]);
}

std::optional<std::string_view> cohere_extract_text_part(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto type = entry.find("type");
  if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") return std::nullopt;
  const auto text = entry.find("text");
  if (text == entry.end() || !text->is_string()) return std::nullopt;
  return std::string_view(text->get_ref<const std::string&>());
}

CohereMessages convert_cohere_messages(std::span<const LanguageModelPromptMessage> prompt) {
  CohereMessages out;
  out.messages.reserve(prompt.size());
  for (const auto& message : prompt) {
    switch (message.role) {
      case Role::System:
        out.messages.push_back(Json{{"role", "system"}, {"content", common::system_text_parts(message.content)}});
        break;
      case Role::User: out.messages.push_back(user_message(message, out)); break;
      case Role::Assistant: out.messages.push_back(assistant_message(message)); break;
      case Role::Tool:
        for (const auto& part : message.content)
          if (const auto* result = std::get_if<ContentPart::ToolResult>(&part.value))
            out.messages.push_back(Json{{"role", "tool"},
                                        {"content", common::string_or_json_text(result->result)},
                                        {"tool_call_id", result->tool_call_id}});
        break;
    }
  }
  return out;
}

}  // namespace drelvo::providers::cohere
