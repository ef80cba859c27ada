#include "core/recording/redaction.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/text/ascii.hpp"
#include "core/text/percent_decode.hpp"
#include "core/text/utf8.hpp"

namespace drelvo::core {
namespace {

constexpr std::string_view kCredentialWords[] = {
    "auth",   "authorization", "authentication", "token",  "secret",     "password",   "passwd",
    "key",    "apikey",        "signature",      "session", "cookie",    "credential", "credentials",
};
// One-word names such as "authtoken", "clientsecret" or "dbpassword".
constexpr std::string_view kCredentialEndings[] = {"token", "secret", "password"};
// A last word that makes the name one about a credential, not the
// credential: "session_id", "token_type", "auth_kind", "api_key_source".
constexpr std::string_view kAboutWords[] = {"id", "count", "type", "kind", "source", "scheme"};
// Words before a last "key" that make it the name of a member or of a
// cache entry, not a key to a service: "prompt_cache_key", and the
// profile's "stream_usage_key" and "max_tokens_key".
constexpr std::string_view kMemberKeyWords[] = {"cache", "usage", "tokens"};

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_credential_word(std::string_view word) {
  for (std::string_view w : kCredentialWords)
    if (word == w) return true;
  for (std::string_view e : kCredentialEndings)
    if (word.ends_with(e)) return true;
  return false;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_sensitive_lowered(std::string_view name, std::string_view lower) {
  // Credential words but a last "key", which the word before it may make no
  // credential.
  bool credential = false;
  std::string_view last;
  std::string_view before_last;
  std::size_t i = 0;
  while (i < name.size()) {
    if (!is_alnum(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < name.size() && is_alnum(name[end]) && !(is_lower(name[end - 1]) && is_upper(name[end]))) ++end;
    if (!last.empty()) credential = credential || is_credential_word(last);
    before_last = last;
    last = lower.substr(i, end - i);
    i = end;
  }
  if (is_one_of(last, kAboutWords)) return false;
  if (credential) return true;
  if (last == "key") return !is_one_of(before_last, kMemberKeyWords);
  return is_credential_word(last);
}

// Strings under a sensitive name; objects there are walked as usual.
bool redacts_under(const Json& value) {
  if (value.is_string()) return true;
  if (value.is_array()) return std::any_of(value.begin(), value.end(), [](const Json& e) { return redacts_under(e); });
  return value.is_object() && has_sensitive_key(value);
}

void redact_under_in_place(Json& value, std::string_view replacement) {
  if (value.is_string()) {
    value = Json(replacement);
  } else if (value.is_array()) {
    for (auto& e : value) redact_under_in_place(e, replacement);
  } else if (value.is_object()) {
    redact_json_in_place(value, replacement);
  }
}

}  // namespace

bool is_sensitive_header(std::string_view name) {
  // Every member name of every recorded body passes here: short names are
  // lowered on the stack.
  char buffer[64];
  std::string heap;
  std::string_view lower;
  if (name.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = ascii_lower(name[i]);
    lower = std::string_view(buffer, name.size());
  } else {
    heap = ascii_lower(name);
    lower = heap;
  }
  return is_sensitive_lowered(name, lower);
}

bool has_sensitive_key(const Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_sensitive_header(it.key()) ? redacts_under(it.value()) : has_sensitive_key(it.value())) return true;
    }
  } else if (value.is_array()) {
    for (const auto& e : value)
      if (has_sensitive_key(e)) return true;
  }
  return false;
}

void redact_json_in_place(Json& value, std::string_view replacement) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_sensitive_header(it.key())) {
        redact_under_in_place(it.value(), replacement);
      } else {
        redact_json_in_place(it.value(), replacement);
      }
    }
  } else if (value.is_array()) {
    for (auto& e : value) redact_json_in_place(e, replacement);
  }
}

Json redact_json_value(const Json& value, std::string_view replacement) {
  Json out = value;
  redact_json_in_place(out, replacement);
  return out;
}

bool is_sensitive_query_name(std::string_view name) {
  return is_sensitive_header(name) || ascii_lower(name) == "sig";
}

namespace {

// Where a URL holds secrets: the password of its user information (what
// follows the first ':' of the user information before the authority's
// last '@') and the values of its sensitive query parameters.
std::vector<std::pair<std::size_t, std::size_t>> url_secret_spans(std::string_view url) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t rest = 0;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      const std::size_t colon = url.substr(start, at).find(':');
      if (colon != std::string_view::npos) spans.emplace_back(start + colon + 1, start + at);
      rest = start + at;
    }
  }
  const std::size_t query = url.find('?', rest);
  if (query == std::string_view::npos) return spans;
  const std::size_t params_end = std::min(url.find('#', query), url.size());
  std::size_t pos = query + 1;
  while (pos <= params_end) {
    const std::size_t amp = std::min(url.find('&', pos), params_end);
    const std::string_view item = url.substr(pos, amp - pos);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && is_sensitive_query_name(item.substr(0, eq)))
      spans.emplace_back(pos + eq + 1, amp);
    pos = amp + 1;
  }
  return spans;
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::size_t copied = 0;
  for (const auto& [begin, end] : url_secret_spans(url)) {
    out.append(url.substr(copied, begin - copied)).append(kRedacted);
    copied = end;
  }
  return out.append(url.substr(copied));
}

void add_credential(std::vector<std::string>& credentials, std::string_view value) {
  if (value.size() < kMinCredentialBytes) return;
  if (std::find(credentials.begin(), credentials.end(), value) == credentials.end()) credentials.emplace_back(value);
}

void add_header_credential(std::vector<std::string>& credentials, std::string_view value) {
  // "Bearer …", "Basic …", "token …": a scheme word, one space, the credential.
  const std::size_t space = value.find(' ');
  const bool schemed = space != std::string_view::npos && space > 0 &&
                       std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(space),
                                   [](char c) { return is_alnum(c) || c == '-'; });
  add_credential(credentials, schemed ? value.substr(space + 1) : value);
}

void add_url_credentials(std::vector<std::string>& credentials, std::string_view url) {
  for (const auto& [begin, end] : url_secret_spans(url)) {
    const std::string_view value = url.substr(begin, end - begin);
    add_credential(credentials, value);
    if (value.find('%') != std::string_view::npos) add_credential(credentials, percent_decode(value));
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" at `at`, when there is one.
int u_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = hex_digit(text[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// One character of text as a JSON decoding reads it: its bytes and how
// many bytes of the text it takes. A backslash that starts no escape
// stands for itself.
struct Decoded {
  char bytes[4];
  std::uint8_t count;
  std::uint8_t length;
};

Decoded literal(char c) { return Decoded{{c, 0, 0, 0}, 1, 1}; }

Decoded decode_at(std::string_view text, std::size_t i) {
  if (text[i] != '\\' || i + 1 >= text.size()) return literal(text[i]);
  // The short escapes: the character after the backslash, and what it stands for.
  static constexpr std::pair<char, char> kShort[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                                                     {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
  for (const auto& [name, meaning] : kShort)
    if (text[i + 1] == name) return Decoded{{meaning, 0, 0, 0}, 1, 2};
  int unit = u_escape_at(text, i);
  if (unit < 0) return literal('\\');
  std::uint32_t cp = static_cast<std::uint32_t>(unit);
  std::uint8_t length = 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    const int low = u_escape_at(text, i + 6);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
      length = 12;
    }
  }
  // UTF-8; a lone surrogate in its three-byte form, which no credential holds.
  Decoded d{{}, 0, length};
  if (cp < 0x80) {
    d.bytes[0] = static_cast<char>(cp);
    d.count = 1;
  } else if (cp < 0x800) {
    d.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    d.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    d.count = 2;
  } else if (cp < 0x10000) {
    d.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    d.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    d.count = 3;
  } else {
    d.bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    d.bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    d.bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d.bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    d.count = 4;
  }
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
template <bool Decode>
void scan(const std::vector<CredentialMatcher::Pattern>& patterns, std::size_t longest, std::string_view text,
          bool cut, std::vector<CredentialMatcher::Span>& out) {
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
