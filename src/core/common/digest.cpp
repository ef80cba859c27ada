#include "core/common/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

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
// Fetched at load, before any thread can fork: a fork while another thread
// is inside the first fetch would leave its guard held in the child.
[[maybe_unused]] const EVP_MD* g_md_fetched_at_load = sha256_md();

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

namespace {

// RFC 2104 over SHA-256: the key padded to one 64-byte block, or its digest
// when longer.
std::array<std::uint8_t, 64> key_block(std::string_view key, std::uint8_t pad) {
  std::array<std::uint8_t, 64> block{};
  if (key.size() > block.size()) {
    const auto k = sha256_digest(key);
    std::copy(k.begin(), k.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  for (auto& b : block) b ^= pad;
  return block;
}

constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5c;

}  // namespace

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  const auto inner_pad = key_block(key, kInnerPad);
  Sha256 inner;
  inner.update(inner_pad.data(), inner_pad.size());
  inner.update(message.data(), message.size());
  const auto inner_digest = inner.finish();
  const auto outer_pad = key_block(key, kOuterPad);
  Sha256 outer;
  outer.update(outer_pad.data(), outer_pad.size());
  outer.update(inner_digest.data(), inner_digest.size());
  return outer.finish();
}

void HmacSha256Key::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

HmacSha256Key::HmacSha256Key(std::string_view key) : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()) {
  if (!inner_ || !outer_) throw std::runtime_error("SHA-256 context allocation failed");
  for (auto [ctx, pad] : {std::pair{inner_.get(), kInnerPad}, std::pair{outer_.get(), kOuterPad}}) {
    const auto block = key_block(key, pad);
    if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1 || EVP_DigestUpdate(ctx, block.data(), block.size()) != 1) {
      throw std::runtime_error("SHA-256 init failed");
    }
  }
}

Sha256Digest HmacSha256Key::sign(std::string_view message) const {
  EVP_MD_CTX* ctx = thread_ctx();
  Sha256Digest inner{};
  Sha256Digest out{};
  if (EVP_MD_CTX_copy_ex(ctx, inner_.get()) != 1 || EVP_DigestUpdate(ctx, message.data(), message.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, inner.data(), nullptr) != 1 || EVP_MD_CTX_copy_ex(ctx, outer_.get()) != 1 ||
      EVP_DigestUpdate(ctx, inner.data(), inner.size()) != 1 || EVP_DigestFinal_ex(ctx, out.data(), nullptr) != 1) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return out;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void write_hex(char* out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 0xf];
  }
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  write_hex(out.data(), bytes);
  return out;
}

std::string hex_lower(const Sha256Digest& digest) { return hex_lower(digest_bytes(digest)); }

void append_hex_lower(std::string& out, const Sha256Digest& digest) {
  const auto at = out.size();
  out.resize(at + 2 * digest.size());
  write_hex(out.data() + at, digest_bytes(digest));
}

}  // namespace drelvo::core
