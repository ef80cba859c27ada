// Turns a call's prompt into the "messages" of an xAI chat request.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/prompt.hpp"

namespace drelvo::providers::xai {

// The "messages" array. Throws CoreError: UnsupportedFunctionality for a user
// file part that is not an image, InvalidArgument for a file reference
// without an "xai" id.
std::vector<core::Json> convert_xai_messages(std::span<const core::LanguageModelPromptMessage> prompt);

// An "image_url" entry from exactly one of base64 data and a URL.
core::Json convert_xai_image_part(std::string_view media_type, const std::optional<std::string_view>& base64_data,
                                  const std::optional<std::string_view>& url,
                                  const std::optional<core::Json>& provider_options);

}  // namespace drelvo::providers::xai
