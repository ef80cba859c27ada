// Standard base64 (with "=" padding) of raw bytes, for services that take
// inline file data as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace drelvo::providers::common {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace drelvo::providers::common
