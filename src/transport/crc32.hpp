// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected polynomial 0xEDB88320), the
// checksum of the AWS event-stream framing: zlib's crc32.
#pragma once

#include <cstdint>
#include <string_view>

namespace drelvo::transport {

// The CRC-32 of `bytes`, continuing from `crc` (the result over the bytes
// before them; 0 to start).
std::uint32_t crc32_ieee(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace drelvo::transport
