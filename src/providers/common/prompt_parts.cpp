#include "providers/common/prompt_parts.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"

namespace drelvo::providers::common {

std::string resolve_image_media_type(std::string_view media_type, std::string_view data) {
  if (media_type.substr(0, media_type.find('/')) != "image" || !(media_type == "image" || media_type.ends_with("/*")))
    return std::string(media_type);
  static constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
      {"iVBORw0KGgo", "image/png"}, {"/9j/", "image/jpeg"}, {"R0lGOD", "image/gif"}, {"UklGR", "image/webp"}};
  for (const auto& [prefix, type] : kSignatures)
    if (data.starts_with(prefix)) return std::string(type);
  return "image/png";
}

std::string missing_reference_message(const core::Json& reference, std::string_view provider) {
  std::string available;
  if (reference.is_object())
    for (const auto& [key, value] : reference.items()) {
      if (!available.empty()) available += ", ";
      available += key;
    }
  return "No provider reference found for provider '" + std::string(provider) + "'. Available providers: " + available;
}

std::vector<std::string_view> collect_text_part_strs(std::span<const core::ContentPart> content) {
  std::vector<std::string_view> texts;
  for (const auto& part : content)
    if (const auto* text = std::get_if<core::ContentPart::Text>(&part.value)) texts.emplace_back(text->text);
  return texts;
}

std::string string_or_json_text(const core::Json& value) {
  return value.is_string() ? value.get<std::string>() : core::to_json_text(value);
}

}  // namespace drelvo::providers::common
