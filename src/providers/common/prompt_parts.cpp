/*
 * Converts prompt parts into the strings and JSON values that requests are made of. Text helpers
 * build on each other: the text parts are collected as views, blank ones are filtered out for
 * system messages, and the rest is joined or listed. The chat helpers pick tool calls and tool
 * results out of the same part lists and skip everything else. The remaining helpers deal with
 * media types, data URLs and the wording of errors and warnings.
 */
#include "providers/common/prompt_parts.hpp"

#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
#include "core/text/unicode_space.hpp"

namespace drelvo::providers::common {

bool is_image_media_type(std::string_view media_type) {
  // Without a slash `find` gives npos and `substr` keeps the whole text. The comparison is
  // case-sensitive, so "Image/png" does not count as an image.
  return media_type.substr(0, media_type.find('/')) == "image";
}

std::string data_url(std::string_view media_type, std::string_view base64_data) {
  std::string url = "data:";
  url.append(media_type).append(";base64,").append(base64_data);
  return url;
}

std::string resolve_image_media_type(std::string_view media_type, std::string_view data) {
  if (!is_image_media_type(media_type) || !(media_type == "image" || media_type.ends_with("/*")))
    return std::string(media_type);
  static constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
      {"iVBORw0KGgo", "image/png"}, {"/9j/", "image/jpeg"}, {"R0lGOD", "image/gif"}, {"UklGR", "image/webp"}};
  for (const auto& [prefix, type] : kSignatures)
    if (data.starts_with(prefix)) return std::string(type);
  return "image/png";
}

std::string missing_reference_message(const core::Json& reference, std::string_view provider) {
  std::string available;
  // Iterating a JSON array would yield its indexes as keys, so a reference that is not an object
  // leaves the list of names empty.
  if (reference.is_object())
    for (const auto& [key, value] : reference.items()) {
      if (!available.empty()) available += ", ";
      available += key;
    }
  return "No provider reference found for provider '" + std::string(provider) + "'. Available providers: " + available;
}

core::Warning unsent_part_warning(const core::ContentPart& part, std::string details) {
  return core::Warning::Unsupported{std::string(core::content_part_tag(part)) + " part", std::move(details)};
}

// The views point at the texts inside `content`, which must outlive the returned vector and stay
// unchanged while it is used.
std::vector<std::string_view> collect_text_part_strs(std::span<const core::ContentPart> content) {
  std::vector<std::string_view> texts;
  for (const auto& part : content)
    if (const auto* text = std::get_if<core::ContentPart::Text>(&part.value)) texts.emplace_back(text->text);
  return texts;
}

std::string string_or_json_text(const core::Json& value) {
  // Serialising a string would add quotes and escapes: the JSON string "21C" is given as 21C,
  // while an object such as {"temp": 21} stays JSON.
  return value.is_string() ? value.get<std::string>() : core::to_json_text(value);
}

std::string joined_text(std::span<const core::ContentPart> content) {
  std::string text;
  for (std::string_view part : collect_text_part_strs(content)) text += part;
  return text;
}

bool is_blank(std::string_view text) { return core::trim_unicode_whitespace(text).empty(); }

// A part of another kind makes the message count as not blank, whatever it holds; a message
// without parts runs through the loop and is blank.
bool is_blank_message(const core::LanguageModelPromptMessage& message) {
  for (const auto& part : message.content) {
    const auto* text = std::get_if<core::ContentPart::Text>(&part.value);
    if (!text || !is_blank(text->text)) return false;
  }
  return true;
}

// Blank texts are dropped whole, but the ones kept are not trimmed: their own leading and trailing
// white space is sent.
std::vector<std::string_view> system_texts(std::span<const core::ContentPart> content) {
  std::vector<std::string_view> texts = collect_text_part_strs(content);
  std::erase_if(texts, is_blank);
  return texts;
}

std::string system_paragraphs(std::span<const core::ContentPart> content) {
  std::string out;
  for (std::string_view text : system_texts(content)) {
    // No blank text gets here, so `out` is empty only before the first one: "A", " " and "B" give
    // "A", a blank line, then "B".
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

core::Json system_text_parts(std::span<const core::ContentPart> content) {
  const std::vector<std::string_view> texts = system_texts(content);
  if (texts.size() <= 1) return texts.empty() ? std::string() : std::string(texts.front());
  core::Json parts = core::Json::array();
  for (std::string_view text : texts) parts.push_back(core::Json{{"type", "text"}, {"text", text}});
  return parts;
}

core::Json chat_assistant_tool_calls(std::span<const core::ContentPart> content) {
  // Starting from an explicit array makes the result [] rather than null when there are no calls.
  core::Json calls = core::Json::array();
  for (const auto& part : content) {
    const auto* call = std::get_if<core::ContentPart::ToolCall>(&part.value);
    if (!call) continue;
    // The arguments go out as a string holding JSON text, not as a nested object, which is why the
    // null case is the text "{}".
    calls.push_back(core::Json{{"id", call->tool_call_id},
                               {"type", "function"},
                               {"function",
                                {{"name", call->tool_name},
                                 {"arguments", call->input.is_null() ? "{}" : core::to_json_text(call->input)}}}});
  }
  return calls;
}

// Results are added after whatever `messages` already holds, in part order; a part list without
// results leaves it as it was.
void append_chat_tool_messages(std::span<const core::ContentPart> content, std::vector<core::Json>& messages) {
  for (const auto& part : content)
    if (const auto* result = std::get_if<core::ContentPart::ToolResult>(&part.value))
      messages.push_back(core::Json{{"role", "tool"},
                                    {"tool_call_id", result->tool_call_id},
                                    {"content", string_or_json_text(result->result)}});
}

}  // namespace drelvo::providers::common
