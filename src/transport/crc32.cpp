#include "transport/crc32.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DRELVO_CRC32_CLMUL 1
#endif

namespace drelvo::transport {
namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;

// kTables[0] is the byte-at-a-time table; kTables[k][b] is the CRC of byte
// b followed by k zero bytes, so eight bytes can be folded in one step.
constexpr auto kTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ ((c & 1u) ? kPoly : 0u);
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xffu];
  }
  return t;
}();

// `state` is the running register (the CRC before its final inversion).
std::uint32_t table_update(std::uint32_t state, const unsigned char* p, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t v = 0;
      std::memcpy(&v, p, 8);
      v ^= state;
      state = kTables[7][v & 0xff] ^ kTables[6][(v >> 8) & 0xff] ^ kTables[5][(v >> 16) & 0xff] ^
              kTables[4][(v >> 24) & 0xff] ^ kTables[3][(v >> 32) & 0xff] ^ kTables[2][(v >> 40) & 0xff] ^
              kTables[1][(v >> 48) & 0xff] ^ kTables[0][v >> 56];
    }
  }
  for (; n > 0; ++p, --n) state = (state >> 8) ^ kTables[0][(state ^ *p) & 0xffu];
  return state;
}

#ifdef DRELVO_CRC32_CLMUL

// Folding constants, bit-reflected and shifted left by one as the reflected
// carry-less product needs: x^(d+32) mod P for the low half and x^(d-32) mod
// P for the high half of a 128-bit lane moved forward by d bits, x^64 mod P
// for the last 64-to-32 step, then P itself and floor(x^64 / P) for the
// Barrett reduction.
constexpr std::uint64_t kFold512Lo = 0x154442bd4;  // d = 512
constexpr std::uint64_t kFold512Hi = 0x1c6e41596;
constexpr std::uint64_t kFold128Lo = 0x1751997d0;  // d = 128
constexpr std::uint64_t kFold128Hi = 0x0ccaa009e;
constexpr std::uint64_t kFold64 = 0x163cd6124;
constexpr std::uint64_t kPolyFull = 0x1db710641;
constexpr std::uint64_t kBarrettMu = 0x1f7011641;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Consumes a multiple of 16 bytes (`n` >= 16) and returns the register.
__attribute__((target("pclmul,sse2"))) std::uint32_t clmul_update(std::uint32_t state, const unsigned char* p,
                                                                     std::size_t n) {
  const __m128i seed = _mm_cvtsi32_si128(static_cast<int>(state));
  __m128i acc;
  if (n >= 64) {
    // Four lanes, each moved 512 bits ahead per round, keep four
    // multiplications in flight.
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
    __m128i a0 = _mm_xor_si128(load(p), seed);
    __m128i a1 = load(p + 16);
    __m128i a2 = load(p + 32);
    __m128i a3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
      a0 = fold(a0, k512, load(p));
      a1 = fold(a1, k512, load(p + 16));
      a2 = fold(a2, k512, load(p + 32));
      a3 = fold(a3, k512, load(p + 48));
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
    acc = fold(fold(fold(a0, k128, a1), k128, a2), k128, a3);
  } else {
    acc = _mm_xor_si128(load(p), seed);
    p += 16;
    n -= 16;
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  for (; n >= 16; p += 16, n -= 16) acc = fold(acc, k128, load(p));

  // 128 bits to 64 (held in 96), then 64 to 32.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  acc = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, k128, 0x10));
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  acc = _mm_xor_si128(_mm_srli_si128(acc, 4), _mm_clmulepi64_si128(_mm_and_si128(acc, low32), k64, 0x00));

  // Barrett: q = floor(acc * mu / x^32), remainder = acc - q * P.
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kPolyFull));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(acc, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  acc = _mm_xor_si128(acc, q);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 4)));
}

bool cpu_has_clmul() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  }();
  return has;
}
// Asked at load, before any thread can fork.
[[maybe_unused]] const bool g_clmul_asked_at_load = cpu_has_clmul();

// Below this the setup and the final reduction cost more than the table.
constexpr std::size_t kClmulMin = 32;

#endif

}  // namespace

std::uint32_t crc32_ieee_portable(std::string_view bytes, std::uint32_t crc) {
  return ~table_update(~crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::uint32_t crc32_ieee(std::string_view bytes, std::uint32_t crc) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::uint32_t state = ~crc;
#ifdef DRELVO_CRC32_CLMUL
  if (n >= kClmulMin && cpu_has_clmul()) {
    const std::size_t whole = n & ~std::size_t{15};
    state = clmul_update(state, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return ~table_update(state, p, n);
}

}  // namespace drelvo::transport
