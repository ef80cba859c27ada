// SHA-256 and HMAC-SHA256 over OpenSSL, and lower-case hex, for request
// signing. Thin wrappers: no hashing is done here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace drelvo::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256_digest(std::string_view bytes);
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

// An HMAC-SHA256 key whose padded key blocks are hashed once: each message
// then costs only its own blocks. For a key that signs many messages.
class HmacSha256Key {
 public:
  explicit HmacSha256Key(std::string_view key);
  Sha256Digest sign(std::string_view message) const;

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> inner_;
  std::unique_ptr<evp_md_ctx_st, CtxFree> outer_;
};

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);
std::string hex_lower(const Sha256Digest& digest);
void append_hex_lower(std::string& out, const Sha256Digest& digest);

inline std::string_view digest_bytes(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace drelvo::core
