#include "core/trace/cache_profile.hpp"

#include <limits>
#include <string>

#include "core/text/ascii.hpp"

namespace drelvo::core {
namespace {

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

struct ProfileRow {
  std::string_view provider_word;
  CacheProfile profile;
};

// First matching row wins; OpenAI and OpenRouter are handled after these.
const ProfileRow kRows[] = {
    {"deepseek", {64, 64, 2 * kDay, false, CacheFamily::DeepSeek}},
    {"anthropic", {std::nullopt, 512, kHour, false, CacheFamily::Anthropic}},
    {"azure", {128, 1024, kHour, false, CacheFamily::OpenAi}},
    {"gemini", {std::nullopt, 0, kDay, false, CacheFamily::Gemini}},
    {"vertex", {std::nullopt, 0, kDay, false, CacheFamily::Gemini}},
    {"bedrock", {std::nullopt, 0, kDay, false, CacheFamily::Bedrock}},
    {"vllm", {16, 16, kNever, false, CacheFamily::Vllm}},
    {"mistral", {64, 64, kHour, false, CacheFamily::Generic}},
};

}  // namespace

CacheProfile cache_profile_for(std::string_view provider_id, std::string_view model_id) {
  const std::string provider = ascii_lower(provider_id);
  const std::string model = ascii_lower(model_id);
  for (const ProfileRow& row : kRows)
    if (provider.find(row.provider_word) != std::string::npos) return row.profile;
  if (provider.find("openai") != std::string::npos || provider.find("openrouter") != std::string::npos) {
    for (std::string_view family : {"gpt-5", "o3", "o4"})
      if (model.find(family) != std::string::npos) return {std::nullopt, 1024, kHour, true, CacheFamily::OpenAi};
    return {128, 1024, kHour, false, CacheFamily::OpenAi};
  }
  return {128, 1024, kHour, false, CacheFamily::Generic};
}

}  // namespace drelvo::core
