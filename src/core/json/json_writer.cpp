#include "core/json/json_writer.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/escape_scan.hpp"

namespace drelvo::core {
namespace {

// Lays out the shortest digits of a float the way the system writes numbers:
// fixed notation for moderate magnitudes, up to `max_fixed` digits before the
// point (a whole number keeps ".0"), scientific with a bare exponent ("1e21",
// "1.5e-7") otherwise.
template <class F>
void append_float(std::string& out, F v, int max_fixed) {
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
  if (k >= 0 && kk <= max_fixed) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_fixed) {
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

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, 16); }
void append_f32(std::string& out, float v) { append_float(out, v, 13); }

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

namespace {

// Appends `before`, then `p` (which needs no escape) after a quote, then
// `after`, with one append when they fit a small buffer: a short text costs
// one copy instead of three appends.
void append_escape_free(std::string& out, std::string_view before, const char* p, std::size_t n, std::string_view after) {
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
  std::size_t i = find_escape(p, n);
  if (i == n) {
    append_escape_free(out, "", p, n, "\"");
    return;
  }
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t run = 0;  // the start of the text not yet appended
  while (i < n) {
    out.append(p + run, i - run);
    const auto c = static_cast<unsigned char>(p[i]);
    if (const char e = kShortEscape[c]) {
      const char esc[2] = {'\\', e};
      out.append(esc, 2);
    } else {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    }
    run = i + 1;
    i = run + find_escape(p + run, n - run);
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
  // Keys nearly always need no escape: comma, key and colon go in at once.
  if (find_escape(k.data(), k.size()) == k.size()) {
    append_escape_free(out_, need_comma_ ? "," : "", k.data(), k.size(), "\":");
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
