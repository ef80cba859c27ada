// The scan for the first byte of a text that JSON strings treat apart: a
// byte the writer escapes ('"', '\\' and the control bytes below 0x20) and,
// for the reader, also the first byte of a non-ASCII character, which it
// checks as UTF-8. Shared by the writer, the reader and the header map.
//
// Sixteen bytes at a time where the machine has SSE2, else eight; the last
// block is read ending at the last byte, overlapping bytes already passed,
// so that only text shorter than a block is read byte by byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelvo::core {

namespace escape_scan {

template <bool NonAscii>
constexpr auto kStops = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  if (NonAscii)
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// The high bit of each byte of `w` that stops the scan. A borrow can mark a
// byte after a marked one, never one before, so the first mark is true.
template <bool NonAscii>
constexpr std::uint64_t word_stops(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t found = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  if constexpr (NonAscii) return (found | (w - kOnes * 0x20) | w) & kHigh;
  return (found | ((w - kOnes * 0x20) & ~w)) & kHigh;
}

template <bool NonAscii>
inline std::size_t find(const char* p, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    const auto stops = [p](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      // Compared as signed, the bytes from 0x80 are below 0x20 too.
      const __m128i low = NonAscii ? _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))
                                   : _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(marks, low)));
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (const unsigned mask = stops(i)) return i + static_cast<std::size_t>(std::countr_zero(mask));
    if (i == n) return n;
    const unsigned mask = stops(n - 16);
    return mask ? n - 16 + static_cast<std::size_t>(std::countr_zero(mask)) : n;
  }
#endif
  std::size_t i = 0;
  if (n >= 8) {
    const auto stops = [p](std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, p + at, 8);
      return word_stops<NonAscii>(w);
    };
    std::uint64_t mask = 0;
    for (; i + 8 <= n; i += 8)
      if ((mask = stops(i))) break;
    if (!mask && i != n) mask = stops(i = n - 8);
    if (!mask) return n;
    if constexpr (std::endian::native == std::endian::little) return i + (std::countr_zero(mask) >> 3);
    // Elsewhere the bytes of the word are looked at one by one.
  }
  for (; i < n; ++i)
    if (kStops<NonAscii>[static_cast<unsigned char>(p[i])]) return i;
  return n;
}

}  // namespace escape_scan

// The offset of the first byte of `p[0, n)` that a JSON string escapes, or `n`.
inline std::size_t find_escape(const char* p, std::size_t n) { return escape_scan::find<false>(p, n); }

// The offset of the first byte of `p[0, n)` that a JSON string escapes or
// that is not ASCII (from 0x80), or `n`.
inline std::size_t find_escape_or_non_ascii(const char* p, std::size_t n) { return escape_scan::find<true>(p, n); }

}  // namespace drelvo::core
