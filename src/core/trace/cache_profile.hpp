// What each service's prompt cache can do: the step in which cached
// prefixes are counted, the shortest cacheable prefix, the entry lifetime,
// whether the service sets breakpoints itself, and its accounting family.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace drelvo::core {

enum class CacheFamily : std::uint8_t { OpenAi, DeepSeek, Anthropic, Bedrock, Gemini, Vllm, Generic };

struct CacheProfile {
  std::optional<std::uint64_t> granularity_tokens;
  std::uint64_t min_cacheable_tokens = 0;
  std::uint64_t ttl_ms = 0;
  bool implicit_breakpoints = false;
  CacheFamily family = CacheFamily::Generic;
};

CacheProfile cache_profile_for(std::string_view provider_id, std::string_view model_id);

}  // namespace drelvo::core
