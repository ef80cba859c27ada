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

}  // namespace drelvo::core
