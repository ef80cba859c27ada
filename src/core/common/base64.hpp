// Standard base64 with "=" padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drelvo::core {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Nothing when the text is not standard base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The byte count that `text` decodes to, from its length and padding alone.
std::size_t base64_decoded_size(std::string_view text);
// Decodes into `out`, which holds `base64_decoded_size(text)` bytes; false
// when the text is not standard base64 (`out` then holds anything).
bool base64_decode_to(std::string_view text, std::uint8_t* out);

}  // namespace drelvo::core
