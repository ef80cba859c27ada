// Helpers for the parts of a prompt that several services send the same way.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/content_part.hpp"

namespace drelvo::providers::common {

// An image's media type, guessed from the base64 data's first characters
// when it is only "image" or "image/*" (PNG when nothing matches); any
// other media type is returned unchanged.
std::string resolve_image_media_type(std::string_view media_type, std::string_view base64_data);

// The error text for a file reference without an id for `provider`, listing
// the names it holds in their stored order.
std::string missing_reference_message(const core::Json& reference, std::string_view provider);

// The texts of the Text parts, in part order; other parts are skipped.
std::vector<std::string_view> collect_text_part_strs(std::span<const core::ContentPart> content);

// A JSON string's own text, else the value's compact JSON text.
std::string string_or_json_text(const core::Json& value);

}  // namespace drelvo::providers::common
