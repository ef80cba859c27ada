/*
 * Converts a service profile from JSON, by reader or by parsed value, and back to JSON for
 * reporting. Both reading paths share one field table, so they accept the same documents.
 */
#include "providers/openai/provider_profile.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_read.hpp"

namespace drelvo::providers::openai {

namespace {

void fill_true(bool& b) { b = true; }

// The three flags carry a filler because a missing one must come out true, not false:
// {"supports_tools": false} turns off tools and leaves the other two on. The two keys have no
// filler and stay empty when missing.
constexpr core::FieldInfo kProfileFields[] = {
    core::defaulted<&ProviderProfile::supports_top_k>(
        "supports_top_k", [](void* o) { fill_true(static_cast<ProviderProfile*>(o)->supports_top_k); }),
    core::defaulted<&ProviderProfile::supports_tools>(
        "supports_tools", [](void* o) { fill_true(static_cast<ProviderProfile*>(o)->supports_tools); }),
    core::defaulted<&ProviderProfile::supports_response_format>(
        "supports_response_format",
        [](void* o) { fill_true(static_cast<ProviderProfile*>(o)->supports_response_format); }),
    core::defaulted<&ProviderProfile::max_tokens_key>("max_tokens_key"),
    core::defaulted<&ProviderProfile::stream_usage_key>("stream_usage_key"),
};
constexpr core::RecordInfo kProfile{"struct ProviderProfile", kProfileFields};

}  // namespace

void read_json(core::JsonReader& r, ProviderProfile& out) { core::read_record(r, &out, kProfile); }
void from_json_value(const core::Json& v, ProviderProfile& out) { core::record_from_value(v, &out, kProfile); }

core::Json provider_profile_value(const ProviderProfile& profile) {
  // An empty key is written as null rather than left out, so the reported object has the same five
  // members for every profile.
  const auto text_or_null = [](const std::optional<std::string>& s) { return s ? core::Json(*s) : core::Json(); };
  core::Json v = core::Json::object();
  v["supports_top_k"] = profile.supports_top_k;
  v["supports_tools"] = profile.supports_tools;
  v["supports_response_format"] = profile.supports_response_format;
  v["stream_usage_key"] = text_or_null(profile.stream_usage_key);
  v["max_tokens_key"] = text_or_null(profile.max_tokens_key);
  return v;
}

}  // namespace drelvo::providers::openai
