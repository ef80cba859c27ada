#include "core/trace/fingerprint.hpp"

#include <bit>
#include <cstring>

#include "core/text/hex_digit.hpp"

namespace drelvo::core {
namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kTailMul = 0xd6e8feb86659fd93ULL;

std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return w;
}

// Both lanes read the same words; one pass computes the two.
Hash128 two_lanes(std::uint64_t ka, std::uint64_t kb, std::string_view bytes) {
  std::uint64_t ha = ka ^ kGolden;
  std::uint64_t hb = kb ^ kGolden;
  const std::size_t groups = bytes.size() / 8;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint64_t w = load_le(bytes.data() + 8 * g, 8) * kGolden;
    ha = mix64(std::rotl(w ^ ha, 27) + ka);
    hb = mix64(std::rotl(w ^ hb, 27) + kb);
  }
  std::uint64_t t = bytes.size();
  const std::size_t rest = bytes.size() % 8;
  if (rest != 0) t ^= load_le(bytes.data() + 8 * groups, rest);
  const std::uint64_t tm = t * kTailMul;
  return Hash128{mix64(hb ^ std::rotl(kb, 17) ^ tm), mix64(ha ^ std::rotl(ka, 17) ^ tm)};
}

}  // namespace

std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t hash_lane(std::uint64_t key, std::string_view bytes) { return two_lanes(key, key, bytes).low; }

Hash128 fingerprint_hash128(std::uint64_t seed, std::string_view bytes) {
  const std::uint64_t ka = mix64(seed ^ 0x243f6a8885a308d3ULL);
  const std::uint64_t kb = mix64(ka ^ 0x13198a2e03707344ULL);
  return two_lanes(ka, kb, bytes);
}

RawFingerprint compute_fingerprint(std::uint64_t block_size, std::uint64_t seed, std::string_view bytes) {
  RawFingerprint f;
  f.block_hashes.reserve(bytes.size() / block_size + 1);
  std::uint64_t prev = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += block_size) {
    const Hash128 h = fingerprint_hash128(mix64(seed ^ prev), bytes.substr(pos, block_size));
    f.block_hashes.push_back(h);
    prev = h.low;
  }
  f.body_hash = fingerprint_hash128(mix64(seed ^ 0x517cc1b727220a95ULL), bytes);
  f.len_bytes = bytes.size();
  f.block_size = block_size;
  return f;
}

std::string hash128_hex(const Hash128& h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[15 - i] = kDigits[(h.high >> (4 * i)) & 0xf];
    out[31 - i] = kDigits[(h.low >> (4 * i)) & 0xf];
  }
  return out;
}

Hash128 parse_hash128_hex(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return {};
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 32) return {};
  Hash128 h;
  for (char c : text) {
    const int d = hex_digit_value(c);
    if (d < 0) return {};
    h.high = (h.high << 4) | (h.low >> 60);
    h.low = (h.low << 4) | static_cast<unsigned>(d);
  }
  return h;
}

Fingerprint to_fingerprint(const RawFingerprint& raw) {
  Fingerprint f;
  f.body_hash = hash128_hex(raw.body_hash);
  f.len_bytes = raw.len_bytes;
  f.block_size = raw.block_size;
  f.block_hashes.reserve(raw.block_hashes.size());
  for (const Hash128& h : raw.block_hashes) f.block_hashes.push_back(hash128_hex(h));
  f.token_estimate = raw.len_bytes / 4;
  return f;
}

Fingerprint empty_fingerprint() {
  Fingerprint f;
  f.block_size = kFingerprintBlockSize;
  return f;
}

}  // namespace drelvo::core
