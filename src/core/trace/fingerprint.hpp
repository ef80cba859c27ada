// Fingerprints of request bodies: a 128-bit hash of the whole body and a
// chain of 128-bit hashes of fixed-size blocks, each seeded from the one
// before, so that two bodies share exactly the hashes of their common
// leading blocks. Built from the SplitMix64 output function; it spreads
// bits, it does not resist attack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/trace/trace_records.hpp"

namespace drelvo::core {

struct Hash128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const Hash128&) const = default;
};

struct RawFingerprint {
  Hash128 body_hash;
  std::vector<Hash128> block_hashes;
  std::uint64_t len_bytes = 0;
  std::uint64_t block_size = 0;
};

inline constexpr std::uint64_t kFingerprintBlockSize = 4096;

std::uint64_t mix64(std::uint64_t z);
std::uint64_t hash_lane(std::uint64_t key, std::string_view bytes);
Hash128 fingerprint_hash128(std::uint64_t seed, std::string_view bytes);
// `block_size` > 0.
RawFingerprint compute_fingerprint(std::uint64_t block_size, std::uint64_t seed, std::string_view bytes);

// 32 lowercase hex digits, high word first.
std::string hash128_hex(const Hash128& h);
// Reads hex of at most 128 bits (an optional "+" first); anything else is 0.
Hash128 parse_hash128_hex(std::string_view text);

Fingerprint to_fingerprint(const RawFingerprint& raw);
Fingerprint empty_fingerprint();

}  // namespace drelvo::core
