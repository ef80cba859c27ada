#include "core/model/refusal.hpp"

#include <nlohmann/json.hpp>

#include "core/model/generate_result.hpp"

namespace drelvo::core {

Json refusal_metadata() { return {{"openai", {{"refusal", true}}}}; }

bool is_refusal(const std::optional<Json>& provider_metadata) {
  if (!provider_metadata || !provider_metadata->is_object()) return false;
  auto openai = provider_metadata->find("openai");
  if (openai == provider_metadata->end() || !openai->is_object()) return false;
  auto mark = openai->find("refusal");
  return mark != openai->end() && *mark == true;
}

std::optional<std::string> refusal_text(const GenerateResult& answer) {
  std::optional<std::string> text;
  for (const auto& item : answer.content)
    if (const auto* t = std::get_if<OutputContent::Text>(&item.value); t && is_refusal(t->provider_metadata))
      text = text.value_or("") + t->text;
  return text;
}

}  // namespace drelvo::core
