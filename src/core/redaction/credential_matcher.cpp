#include "core/redaction/credential_matcher.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/json/json_escape.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace drelvo::core {

void add_credential(std::vector<std::string>& credentials, std::string_view value) {
  if (value.size() < kMinCredentialBytes) return;
  if (std::find(credentials.begin(), credentials.end(), value) == credentials.end()) credentials.emplace_back(value);
}

void add_header_credential(std::vector<std::string>& credentials, std::string_view value) {
  // "Bearer …", "Basic …", "token …": a scheme word, one space, the credential.
  const std::size_t space = value.find(' ');
  const bool schemed = space != std::string_view::npos && space > 0 &&
                       std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(space),
                                   [](char c) { return is_ascii_alnum(c) || c == '-'; });
  add_credential(credentials, schemed ? value.substr(space + 1) : value);
}

namespace {

// The code unit of a "\uXXXX" at `at`, when there is one.
int u_escape_at(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  return json_hex4(text, at + 2);
}

// One character of text as a JSON decoding reads it: its bytes and how
// many bytes of the text it takes. A backslash that starts no escape
// stands for itself, and so do the two halves of a pair that is none.
struct Decoded {
  char bytes[4];
  std::uint8_t count;
  std::uint8_t length;
};

Decoded literal(char c) { return Decoded{{c, 0, 0, 0}, 1, 1}; }

// Inlined, so that the character is built in registers rather than written
// to memory a byte at a time and read back whole.
[[gnu::always_inline]] inline Decoded decode_at(std::string_view text, std::size_t i) {
  if (text[i] != '\\' || i + 1 >= text.size()) return literal(text[i]);
  if (const int meaning = json_short_escape(text[i + 1]); meaning >= 0)
    return Decoded{{static_cast<char>(meaning), 0, 0, 0}, 1, 2};
  const int unit = u_escape_at(text, i);
  if (unit < 0) return literal('\\');
  std::uint32_t cp = static_cast<std::uint32_t>(unit);
  std::uint8_t length = 6;
  if (is_high_surrogate(cp)) {
    const int low = u_escape_at(text, i + 6);
    if (low >= 0 && is_low_surrogate(static_cast<std::uint32_t>(low))) {
      cp = join_surrogates(cp, static_cast<std::uint32_t>(low));
      length = 12;
    }
  }
  // A lone surrogate in its three-byte form, which no credential holds.
  Decoded d{{}, 0, length};
  d.count = static_cast<std::uint8_t>(encode_utf8(cp, d.bytes));
  return d;
}

// Knuth-Morris-Pratt: for each prefix of `p`, the length of its longest
// proper prefix that is also its suffix.
std::vector<std::uint32_t> fallback_of(std::string_view p) {
  std::vector<std::uint32_t> f(p.size(), 0);
  std::uint32_t k = 0;
  for (std::size_t i = 1; i < p.size(); ++i) {
    while (k > 0 && p[i] != p[k]) k = f[k - 1];
    if (p[i] == p[k]) ++k;
    f[i] = k;
  }
  return f;
}

// One pass of every pattern over `text`, as written or as a JSON decoding
// reads it; linear in the text whatever it holds. A match's place runs
// from the start of the escape or byte that gives its first byte to the
// end of the one that gives its last.
//
// Its loops are tight enough that where they fall against the 32-byte
// blocks the CPU fetches changes their speed by half: the function starts
// on a cache line, so that it does not move with the code built around it.
template <bool Decode>
[[gnu::aligned(64)]] void scan(const std::vector<CredentialMatcher::Pattern>& patterns, std::size_t longest,
                               std::string_view text, bool cut, std::vector<CredentialMatcher::Span>& out) {
  bool starts_one[256] = {};
  for (const auto& p : patterns) starts_one[static_cast<unsigned char>(p.bytes[0])] = true;
  if (Decode) starts_one[static_cast<unsigned char>('\\')] = true;
  std::vector<std::uint32_t> state(patterns.size(), 0);
  std::size_t active = 0;  // patterns part way through a match
  // Where in the text each of the last `longest` bytes read began (as
  // written, byte k began at k).
  std::size_t ring = 1;
  while (ring < longest) ring *= 2;
  std::vector<std::size_t> began(Decode ? ring : 0, 0);
  const auto start_of = [&](std::size_t produced, std::size_t q) {
    return Decode ? began[(produced - q) & (ring - 1)] : produced - q;
  };
  std::size_t produced = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (active == 0) {
      while (i < text.size() && !starts_one[static_cast<unsigned char>(text[i])]) ++i;
      if (i == text.size()) break;
      if (!Decode) produced = i;
    }
    const Decoded d = Decode ? decode_at(text, i) : literal(text[i]);
    for (std::uint8_t k = 0; k < d.count; ++k) {
      const char b = d.bytes[k];
      if (Decode) began[produced & (ring - 1)] = i;
      ++produced;
      for (std::size_t n = 0; n < patterns.size(); ++n) {
        const auto& p = patterns[n];
        std::uint32_t q = state[n];
        const std::uint32_t before = q;
        while (q > 0 && p.bytes[q] != b) q = p.fallback[q - 1];
        if (p.bytes[q] == b) ++q;
        if (q == p.bytes.size()) {
          out.push_back({start_of(produced, q), i + d.length});
          q = p.fallback[q - 1];
        }
        state[n] = q;
        active += (q > 0) - (before > 0);
      }
    }
    i += d.length;
  }
  if (!cut) return;
  for (std::size_t n = 0; n < patterns.size(); ++n)
    if (state[n] > 0) out.push_back({start_of(produced, state[n]), text.size()});
}

// The next string of the JSON text `text` from `pos` on, as its reader
// reads it (into `buffer` when it holds escapes); nothing past the last.
std::optional<std::string_view> next_json_string(std::string_view text, std::size_t& pos, std::string& buffer) {
  const std::size_t open = text.find('"', pos);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t i = open + 1;
  const std::size_t unescaped_end = text.find_first_of("\"\\", i);
  if (unescaped_end == std::string_view::npos) {
    pos = text.size();
    return text.substr(i);
  }
  if (text[unescaped_end] == '"') {
    pos = unescaped_end + 1;
    return text.substr(i, unescaped_end - i);
  }
  buffer.assign(text.substr(i, unescaped_end - i));
  i = unescaped_end;
  while (i < text.size() && text[i] != '"') {
    const Decoded d = decode_at(text, i);
    buffer.append(d.bytes, d.count);
    i += d.length;
  }
  pos = i + 1;
  return std::string_view(buffer);
}

}  // namespace

CredentialMatcher::CredentialMatcher(const std::vector<std::string>& credentials, std::string_view replacement)
    : replacement_(replacement) {
  for (const std::string& credential : credentials) {
    if (credential.size() < kMinCredentialBytes) continue;
    if (std::any_of(patterns_.begin(), patterns_.end(), [&](const Pattern& p) { return p.bytes == credential; }))
      continue;
    patterns_.push_back(Pattern{credential, fallback_of(credential)});
    longest_ = std::max(longest_, credential.size());
  }
}

void CredentialMatcher::find(std::string_view text, bool cut, std::vector<Span>& out) const {
  if (patterns_.empty()) return;
  scan<false>(patterns_, longest_, text, cut, out);
  // Without a backslash a JSON decoding reads the text as written.
  if (text.find('\\') != std::string_view::npos) scan<true>(patterns_, longest_, text, cut, out);
}

bool CredentialMatcher::found(std::string_view text) const {
  std::vector<Span> spans;
  find(text, false, spans);
  return !spans.empty();
}

bool CredentialMatcher::found_in_json_text(std::string_view json_text) const {
  if (patterns_.empty()) return false;
  std::string buffer;
  std::size_t pos = 0;
  while (auto s = next_json_string(json_text, pos, buffer))
    if (found(*s)) return true;
  return false;
}

void merge_spans(std::vector<CredentialMatcher::Span>& spans) {
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  std::size_t kept = 0;
  for (const auto& s : spans) {
    if (kept > 0 && s.begin < spans[kept - 1].end) {
      spans[kept - 1].end = std::max(spans[kept - 1].end, s.end);
    } else {
      spans[kept++] = s;
    }
  }
  spans.resize(kept);
}

bool replace_spans(std::string& text, std::vector<CredentialMatcher::Span>& spans, std::string_view replacement) {
  if (spans.empty()) return false;
  merge_spans(spans);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& s : spans) {
    out.append(text, copied, s.begin - copied).append(replacement);
    copied = s.end;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

bool CredentialMatcher::redact(std::string& text, bool cut) const {
  std::vector<Span> spans;
  find(text, cut, spans);
  return replace_spans(text, spans, replacement_);
}

bool redact_then_cut(std::string& text, const CredentialMatcher& matcher, std::size_t limit, bool cut) {
  std::vector<CredentialMatcher::Span> spans;
  matcher.find(text, cut, spans);
  merge_spans(spans);
  // Where the replacements land in the redacted text.
  std::vector<CredentialMatcher::Span> placed;
  std::size_t shift = 0;  // growth so far; unsigned wrap-around keeps a shrink right
  for (const auto& s : spans) {
    const std::size_t at = s.begin + shift;
    placed.push_back({at, at + matcher.replacement().size()});
    shift += matcher.replacement().size() - (s.end - s.begin);
  }
  replace_spans(text, spans, matcher.replacement());
  if (text.size() <= limit) return cut;
  std::size_t keep = floor_char_boundary(text, limit).size();
  for (const auto& p : placed)
    if (p.begin < keep && keep < p.end) keep = p.begin;
  text.resize(keep);
  return true;
}

void CredentialMatcher::redact(Json& value) const {
  if (value.is_string()) {
    redact(value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (auto& e : value) redact(e);
  } else if (value.is_object()) {
    bool renamed = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = it.key();
      renamed = redact(key) || renamed;
      redact(it.value());
    }
    if (!renamed) return;
    // Member names are rare places for a key; the object is rebuilt in order.
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = it.key();
      redact(key);
      out[key] = std::move(it.value());
    }
    value = std::move(out);
  }
}

}  // namespace drelvo::core
