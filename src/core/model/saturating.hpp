// Counting that never wraps: sums are taken in 64 bits and held at the
// type's maximum, for token totals and for the attempts a retry count allows.
#pragma once

#include <cstdint>
#include <limits>

namespace drelvo::core {

constexpr std::uint32_t saturate_u32(std::uint64_t v) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v > kMax ? kMax : v);
}

constexpr std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return saturate_u32(std::uint64_t{a} + std::uint64_t{b});
}

constexpr std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

constexpr std::uint64_t saturating_mul_u64(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > kMax / b ? kMax : a * b;
}

// `max_retries` + 1 attempts; the largest count allows as many attempts as a u32 holds.
constexpr std::uint32_t attempts_for_retries(std::uint32_t max_retries) { return saturating_add(max_retries, 1); }

}  // namespace drelvo::core
