// SHA-256 and HMAC-SHA256 over OpenSSL, and lower-case hex, for request
// signing. Thin wrappers: no hashing is done here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelvo::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256_digest(std::string_view bytes);
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);
std::string hex_lower(const Sha256Digest& digest);

inline std::string_view digest_bytes(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace drelvo::core
