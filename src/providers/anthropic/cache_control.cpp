/*
 * Finds cache-control values in provider options and decides which of them may be sent. The
 * validator keeps its count from call to call, so the order in which callers ask decides who gets
 * a breakpoint once the limit is near.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "providers/anthropic/convert_messages.hpp"

namespace drelvo::providers::anthropic {

using core::Json;

std::optional<Json> anthropic_cache_control_option(const std::optional<Json>& provider_options) {
  if (!provider_options || !provider_options->is_object()) return std::nullopt;
  const auto anthropic = provider_options->find("anthropic");
  if (anthropic == provider_options->end() || !anthropic->is_object()) return std::nullopt;
  // The camel-case key wins when both are present.
  for (const char* key : {"cacheControl", "cache_control"}) {
    const auto it = anthropic->find(key);
    if (it != anthropic->end()) return *it;
  }
  return std::nullopt;
}

std::optional<Json> CacheControlValidator::validate(const std::optional<Json>& provider_options,
                                                    std::string_view context, bool cacheable) {
  std::optional<Json> value = anthropic_cache_control_option(provider_options);
  if (!value) return std::nullopt;
  // A refusal here comes before the count, so it uses up no breakpoint.
  if (!cacheable) {
    warnings_.push_back(core::Warning::Unsupported{
        "cache_control on non-cacheable context",
        "cache_control cannot be set on " + std::string(context) + ". It will be ignored."});
    return std::nullopt;
  }
  // Refused requests are counted too, which lets the warning name the number found. The count
  // stops at its maximum, since wrapping to 0 would let breakpoints through again.
  if (breakpoints_ < UINT32_MAX) ++breakpoints_;
  if (breakpoints_ <= kMaxCacheBreakpoints) return value;
  warnings_.push_back(core::Warning::Unsupported{
      "cacheControl breakpoint limit", "Maximum " + std::to_string(kMaxCacheBreakpoints) +
                                           " cache breakpoints exceeded (found " + std::to_string(breakpoints_) +
                                           "). This breakpoint will be ignored."});
  return std::nullopt;
}

std::optional<Json> tool_output_provider_options(const Json& output) {
  if (!output.is_object()) return std::nullopt;
  // Options on the output itself win over those of its items, of which the first that has any is
  // used.
  if (const auto it = output.find("providerOptions"); it != output.end()) return *it;
  const auto type = output.find("type");
  const auto value = output.find("value");
  if (type == output.end() || *type != "content" || value == output.end() || !value->is_array()) return std::nullopt;
  for (const Json& item : *value) {
    if (!item.is_object()) continue;
    if (const auto it = item.find("providerOptions"); it != item.end()) return *it;
  }
  return std::nullopt;
}

}  // namespace drelvo::providers::anthropic
