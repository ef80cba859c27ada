/*
 * Builds the entries of the "messages" array, choosing a conversion by the role of each prompt
 * message. User content goes part by part through user_entry, which sends images and files of
 * every form but a reference to convert_xai_image_part, so one media type check covers them. A
 * part that cannot be sent either throws, which ends the whole conversion, or is dropped with a
 * warning in the caller's list. Tool messages write straight into the output list, while the other
 * roles give one entry each.
 */
#include <variant>

#include "core/common/base64.hpp"
#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_parts.hpp"
#include "providers/xai/convert.hpp"

namespace drelvo::providers::xai {

using core::ContentPart;
using core::CoreError;
using core::Json;
using core::LanguageModelPromptMessage;
using core::Role;

namespace {

// An empty result means the part was dropped and its warning is already recorded, so the caller
// just skips it. Raw bytes are base64-encoded here, while data that is already base64 is passed on
// as it is.
std::optional<Json> user_entry(const ContentPart& part, std::vector<core::Warning>& warnings) {
  return std::visit(
      [&](const auto& p) -> std::optional<Json> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ContentPart::Text>) {
          return Json{{"type", "text"}, {"text", p.text}};
        } else if constexpr (std::is_same_v<P, ContentPart::Image>) {
          // The encoded string is a temporary that lives until this return statement ends, which
          // is long enough for the view the callee gets.
          return convert_xai_image_part(p.media_type, core::base64_encode(p.image), std::nullopt, p.provider_options);
        } else if constexpr (std::is_same_v<P, ContentPart::File>) {
          return convert_xai_image_part(p.media_type, core::base64_encode(p.data), std::nullopt, p.provider_options);
        } else if constexpr (std::is_same_v<P, ContentPart::FileBase64>) {
          return convert_xai_image_part(p.media_type, p.data, std::nullopt, p.provider_options);
        } else if constexpr (std::is_same_v<P, ContentPart::FileUrl>) {
          return convert_xai_image_part(p.media_type, std::nullopt, p.url, p.provider_options);
        } else if constexpr (std::is_same_v<P, ContentPart::FileReference>) {
          const Json* id = common::json_member(p.reference, "xai");
          // A reference belongs to one provider, so an id stored under another name cannot stand
          // in for the "xai" one, and the conversion stops here instead of dropping the part.
          if (!id) throw CoreError::invalid_argument(common::missing_reference_message(p.reference, "xai"));
          return Json{{"type", "file"}, {"file", {{"file_id", common::string_or_json_text(*id)}}}};
        } else {
          warnings.push_back(common::unsent_part_warning(
              part, std::string("xAI user messages cannot carry ") + std::string(core::content_part_tag(part)) +
                        " parts; the part is not sent"));
          return std::nullopt;
        }
      },
      part.value);
}

// A lone text part becomes a plain string: "hi" gives "content": "hi". Any other content becomes
// an array, which is empty when the message has no parts or when each of them was dropped.
Json user_message(const LanguageModelPromptMessage& message, std::vector<core::Warning>& warnings) {
  if (message.content.size() == 1)
    if (const auto* text = std::get_if<ContentPart::Text>(&message.content.front().value))
      return Json{{"role", "user"}, {"content", text->text}};
  Json content = Json::array();
  for (const auto& part : message.content)
    if (auto entry = user_entry(part, warnings)) content.push_back(std::move(*entry));
  return Json{{"role", "user"}, {"content", std::move(content)}};
}

// The "tool_calls" key is left out when there are no calls, instead of being sent as an empty
// array. When this message is the last of the prompt, xai_echo_text reads its "content" back to
// recognise an answer that repeats it.
Json assistant_message(const LanguageModelPromptMessage& message) {
  Json out{{"role", "assistant"}, {"content", common::joined_text(message.content)}};
  Json calls = common::chat_assistant_tool_calls(message.content);
  if (!calls.empty()) out["tool_calls"] = std::move(calls);
  return out;
}

}  // namespace

Json convert_xai_image_part(std::string_view media_type, const std::optional<std::string_view>& base64_data,
                            const std::optional<std::string_view>& url, const std::optional<Json>& provider_options) {
  // This check comes before the source is looked at, so a URL with a type that is not an image is
  // refused just like inline data.
  if (!common::is_image_media_type(media_type))
    throw CoreError::unsupported("file part media type " + std::string(media_type));
  Json image;
  // If both sources were given the URL would win, and with neither the data URL would be built
  // from empty data, so callers must pass exactly one.
  if (url) image["url"] = *url;
  else
    image["url"] = common::data_url(common::resolve_image_media_type(media_type, base64_data.value_or("")),
                                    base64_data.value_or(""));
  const Json* xai = provider_options ? common::json_member(*provider_options, "xai") : nullptr;
  // The value is copied without a check of its type: {"xai": {"imageDetail": "high"}} gives
  // "detail": "high".
  if (const Json* detail = xai ? common::json_member(*xai, "imageDetail") : nullptr) image["detail"] = *detail;
  return Json{{"type", "image_url"}, {"image_url", std::move(image)}};
}

std::vector<Json> convert_xai_messages(std::span<const LanguageModelPromptMessage> prompt,
                                      std::vector<core::Warning>& warnings) {
  std::vector<Json> messages;
  messages.reserve(prompt.size());
  for (const auto& message : prompt) {
    switch (message.role) {
      case Role::System:
        // One string, as the service documents a system message.
        messages.push_back(Json{{"role", "system"}, {"content", common::system_paragraphs(message.content)}});
        break;
      case Role::User: messages.push_back(user_message(message, warnings)); break;
      case Role::Assistant: messages.push_back(assistant_message(message)); break;
      // This call appends to the list itself, so the number of entries need not equal the number
      // of prompt messages; the reserve above is only an estimate.
      case Role::Tool: common::append_chat_tool_messages(message.content, messages); break;
    }
  }
  return messages;
}

}  // namespace drelvo::providers::xai
