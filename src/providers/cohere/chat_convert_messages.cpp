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

Json image_entry(std::string_view media_type, std::span<const std::uint8_t> bytes) {
  return Json{{"type", "image_url"},
              {"image_url", {{"url", common::data_url(media_type, core::base64_encode(bytes))}}}};
}

Json document(const ContentPart::File& file) {
  const std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
  Json data{{"text", core::utf8_lossy(bytes)}};
  if (file.filename) data["title"] = *file.filename;
  return Json{{"data", std::move(data)}};
}

// Images go into the message; other files become documents of the request.
Json user_message(const LanguageModelPromptMessage& message, std::vector<Json>& documents) {
  Json entries = Json::array();
  bool has_image = false;
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<ContentPart::Text>(&part.value)) {
      if (!text->text.empty()) entries.push_back(Json{{"type", "text"}, {"text", text->text}});
    } else if (const auto* image = std::get_if<ContentPart::Image>(&part.value)) {
      entries.push_back(image_entry(image->media_type, image->image));
      has_image = true;
    } else if (const auto* file = std::get_if<ContentPart::File>(&part.value)) {
      const std::string_view media_type = file->media_type;
      if (common::is_image_media_type(media_type)) {
        entries.push_back(image_entry(media_type, file->data));
        has_image = true;
      } else {
        documents.push_back(document(*file));
      }
    }
  }
  if (has_image) return Json{{"role", "user"}, {"content", std::move(entries)}};
  std::string text;
  for (const Json& entry : entries)
    if (auto part = cohere_extract_text_part(entry)) text += *part;
  return Json{{"role", "user"}, {"content", std::move(text)}};
}

// With tool calls the text of the turn is not sent: the service takes
// either content or tool calls on an assistant message.
Json assistant_message(const LanguageModelPromptMessage& message) {
  Json calls = common::chat_assistant_tool_calls(message.content);
  if (!calls.empty()) return Json{{"role", "assistant"}, {"tool_calls", std::move(calls)}};
  return Json{{"role", "assistant"}, {"content", joined_text(message.content)}};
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
        out.messages.push_back(Json{{"role", "system"}, {"content", joined_text(message.content)}});
        break;
      case Role::User: out.messages.push_back(user_message(message, out.documents)); break;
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
