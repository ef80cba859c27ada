#include "core/json/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelvo::core {
namespace {

// Lays out the shortest digits of a float the way the system writes numbers:
// plain decimal for moderate magnitudes (a whole number keeps ".0"),
// scientific with a bare exponent ("1e21", "1.5e-7") otherwise.
template <class F>
void append_float(std::string& out, F v, int max_plain) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  auto e_at = sci.find('e');
  std::string_view mant = sci.substr(0, e_at);
  int exp10 = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  char digits[32];
  int n = 0;
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  // value = 0.d1d2..dn * 10^kk
  const int kk = exp10 + 1;
  const int k = kk - n;  // exponent of the last digit
  if (negative) out += '-';
  if (k >= 0 && kk <= max_plain) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain) {
    out.append(digits, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

constexpr char kHex[] = "0123456789abcdef";

// The letter after the backslash of the two-character escapes; 0 where the
// byte passes as it is or takes a \u escape.
constexpr auto kShortEscape = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

// Whether one of the eight bytes is '"', '\\' or a control character (below
// 0x20). A borrow may flag a byte above a flagged one, never a word without one.
constexpr bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto below = [](std::uint64_t x, std::uint64_t limit) { return (x - kOnes * limit) & ~x & kHigh; };
  return (below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1)) != 0;
}

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, 16); }
void append_f32(std::string& out, float v) { append_float(out, v, 13); }

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

namespace {

constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// The offset of the first byte that needs an escape, or `n`. Sixteen bytes
// at a time where the machine has the instructions, else eight; the last
// block is read ending at the last byte, overlapping bytes already known
// plain, so that only text shorter than a word is read byte by byte.
std::size_t first_escape(const char* p, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    const auto hits = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, control_max), v);
      return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control));
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (const int mask = hits(i)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    if (i == n) return n;
    const int mask = hits(n - 16);
    return mask ? n - 16 + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  std::size_t i = 0;
  const auto word_at = [p](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    return word_needs_escape(w);
  };
  for (; i + 8 <= n; i += 8)
    if (word_at(i)) break;
  if (i + 8 > n && n >= 8) {
    if (!word_at(n - 8)) return n;
    i = n - 8;
  }
  for (; i < n; ++i)
    if (kNeedsEscape[static_cast<unsigned char>(p[i])]) return i;
  return n;
}

// Appends `before`, then `p` quoted, then `after` with one append when they
// fit a small buffer: a short text costs one copy instead of three appends.
void append_plain(std::string& out, std::string_view before, const char* p, std::size_t n, std::string_view after) {
  char buf[64];
  const std::size_t total = before.size() + n + 1 + after.size();
  if (total > sizeof buf) {
    out.reserve(out.size() + total);
    out.append(before);
    out += '"';
    out.append(p, n);
    out.append(after);
    return;
  }
  char* d = buf;
  for (char c : before) *d++ = c;
  *d++ = '"';
  std::memcpy(d, p, n);
  d += n;
  for (char c : after) *d++ = c;
  out.append(buf, total);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = first_escape(p, n);
  if (i == n) {
    append_plain(out, "", p, n, "\"");
    return;
  }
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t run = 0;
  while (i < n) {
    // Most text needs no escape: skip it eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    for (const std::size_t end = std::min(i + 8, n); i < end; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(p + run, i - run);
      run = i + 1;
      if (const char e = kShortEscape[c]) {
        const char esc[2] = {'\\', e};
        out.append(esc, 2);
      } else {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out.append(p + run, n - run);
  out += '"';
}

void append_json_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_unsigned: {
      char b[24];
      auto r = std::to_chars(b, b + sizeof b, v.get<std::uint64_t>());
      out.append(b, r.ptr);
      return;
    }
    case Json::value_t::number_integer: {
      char b[24];
      auto r = std::to_chars(b, b + sizeof b, v.get<std::int64_t>());
      out.append(b, r.ptr);
      return;
    }
    case Json::value_t::number_float:
      append_f64(out, v.get<double>());
      return;
    case Json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_json_value(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, k);
        out += ':';
        append_json_value(out, e);
      }
      out += '}';
      return;
    }
    case Json::value_t::binary: {
      out += '[';
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        char nb[4];
        auto r = std::to_chars(nb, nb + sizeof nb, static_cast<unsigned>(b));
        out.append(nb, r.ptr);
      }
      out += ']';
      return;
    }
  }
}

std::string to_json_text(const Json& v) {
  std::string s;
  append_json_value(s, v);
  return s;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  // Keys are nearly always plain text: comma, key and colon go in at once.
  if (first_escape(k.data(), k.size()) == k.size()) {
    append_plain(out_, need_comma_ ? "," : "", k.data(), k.size(), "\":");
  } else {
    if (need_comma_) out_ += ',';
    append_json_string(out_, k);
    out_ += ':';
  }
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t v) {
  before_value();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out_.append(b, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t v) {
  before_value();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out_.append(b, r.ptr);
  return *this;
}

}  // namespace drelvo::core
