#include "core/common/digest.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace drelvo::core {
namespace {

// OpenSSL 3's one-shot SHA256() and HMAC() look the algorithm up and
// allocate a context on every call, which costs more than hashing a signing
// request; the digest is fetched once and each thread keeps one context.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

EVP_MD_CTX* thread_ctx() {
  thread_local std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::runtime_error("SHA-256 context allocation failed");
  return ctx.get();
}

class Sha256 {
 public:
  Sha256() : ctx_(thread_ctx()) {
    if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) throw std::runtime_error("SHA-256 init failed");
  }
  void update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
  }
  Sha256Digest finish() {
    Sha256Digest out{};
    if (EVP_DigestFinal_ex(ctx_, out.data(), nullptr) != 1) throw std::runtime_error("SHA-256 final failed");
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

Sha256Digest sha256_digest(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.finish();
}

// RFC 2104 over SHA-256 (64-byte block).
Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  std::array<std::uint8_t, 64> block{};
  if (key.size() > block.size()) {
    const auto k = sha256_digest(key);
    std::copy(k.begin(), k.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<std::uint8_t, 64> pad{};
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
  Sha256 inner;
  inner.update(pad.data(), pad.size());
  inner.update(message.data(), message.size());
  const auto inner_digest = inner.finish();
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5c;
  Sha256 outer;
  outer.update(pad.data(), pad.size());
  outer.update(inner_digest.data(), inner_digest.size());
  return outer.finish();
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

std::string hex_lower(const Sha256Digest& digest) { return hex_lower(digest_bytes(digest)); }

}  // namespace drelvo::core
