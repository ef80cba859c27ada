/*
 * Splits URLs into parts, resolves redirect targets, and prepares URLs for logs and hosts for
 * ASCII use. parse_url first tries a splitter that avoids curl's parser, and falls back to curl
 * for whatever the splitter declines. The two must agree, so the splitter accepts only text that
 * curl would pass on unchanged; when in doubt it declines, which costs time but not correctness.
 * Log text has its password masked before curl sees it.
 */
#include "transport/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "core/text/ascii.hpp"
#include "core/text/hex_digit.hpp"
#include "core/text/url_password.hpp"
#include "transport/curl_url_part.hpp"

namespace drelvo::transport {
namespace {

using UrlHandle = CurlUrlHandle;

// The one set of flags curl's parser reads a URL with: any scheme, none
// guessed.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// Gives a null handle on failure, and fills `failure` only then and only when one was passed. The
// copy into a string supplies the terminating zero curl needs.
UrlHandle parse(std::string_view url, UrlParseFailure* failure = nullptr) {
  UrlHandle h(curl_url());
  if (!h) {
    if (failure) failure->reason = curl_url_strerror(CURLUE_OUT_OF_MEMORY);
    return nullptr;
  }
  std::string text(url);
  if (const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags); rc != CURLUE_OK) {
    if (failure) {
      failure->no_host = rc == CURLUE_NO_HOST;
      failure->reason = curl_url_strerror(rc);
    }
    return nullptr;
  }
  return h;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

// Characters a path or query may hold as curl passes them on unchanged.
constexpr auto kVerbatimUrlChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (char c : std::string_view("-._~!$&'()*+,;=:@/")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The cast matters where char is signed: a byte above 0x7F would otherwise index before the table.
bool is_verbatim_url_char(char c) { return kVerbatimUrlChars[static_cast<unsigned char>(c)]; }

// "a.b.c.d" in decimal without leading zeros: the one numeric host form
// curl leaves as written.
bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    // For the last part, dot is npos and the length is huge; substr cuts it to what remains.
    const auto part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// A host curl keeps as written: lower-case letters, digits, '-' and '.',
// and no form curl would read as a number and rewrite ("127.1", "0x7f.1").
bool is_verbatim_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  // Stays true while the host holds only hex digits, dots and 'x'. A name such as "cafe" is
  // therefore also left to curl, which is slower but gives the right parts, while any other letter
  // or a '-' settles that it is a name.
  bool maybe_number = true;
  for (char c : host) {
    if (!is_lower_alnum(c) && c != '-' && c != '.') return false;
    if (!core::is_hex_digit(c) && c != '.' && c != 'x') maybe_number = false;
  }
  return !maybe_number || is_dotted_quad(host);
}

// Percent escapes complete, no dot segment, nothing curl would rewrite.
bool is_verbatim_path_or_query(std::string_view text, bool query) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must be inside the text: "%4" at the end is refused, "%41" passes.
      if (i + 2 >= text.size() || !core::is_hex_digit(text[i + 1]) || !core::is_hex_digit(text[i + 2])) return false;
      // An escaped dot is refused because curl can treat "%2e" as a dot when it removes dot
      // segments.
      if (text[i + 1] == '2' && (text[i + 2] == 'e' || text[i + 2] == 'E')) return false;
      i += 2;
    } else if (!is_verbatim_url_char(c) && !(query && c == '?')) {
      return false;
    }
  }
  // Dot segments and double slashes have a meaning only in the path.
  if (query) return true;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const auto segment = text.substr(start, slash - start);
    // Only whole segments count: "/a/../b" is refused, "/a/..b" is kept.
    if (segment == "." || segment == "..") return false;
    start = slash + 1;
  }
  return text.find("//") == std::string_view::npos;
}

// The common case without curl's parser (which allocates every part): an
// "http" or "https" URL with a simple host, an optional port, a path and
// an optional query. Anything else is left to curl.
std::optional<UrlParts> split_simple_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest;
  if (url.starts_with("https://")) {
    parts.scheme = "https";
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    parts.scheme = "http";
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  // Without a slash after the host the path would have to be made up, and a query could follow the
  // host directly; curl handles both.
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = rest.substr(0, slash);
  std::string_view port;
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    // A leading zero is left to curl, which writes ports as plain numbers. Five digits at most
    // keep the sum below from overflowing, and 65535 passes where 65536 does not.
    if (port.empty() || port.size() > 5 || port[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
  }
  if (!is_verbatim_host(host)) return std::nullopt;
  auto path = rest.substr(slash);
  std::string_view query;
  if (const auto question = path.find('?'); question != std::string_view::npos) {
    query = path.substr(question + 1);
    path = path.substr(0, question);
  }
  if (!is_verbatim_path_or_query(path, false) || !is_verbatim_path_or_query(query, true)) return std::nullopt;
  parts.host = host;
  // Empty when the URL names no port; the scheme's default is not filled in.
  parts.port = port;
  parts.path = path;
  parts.query = query;
  return parts;
}

}  // namespace

// Text outside the password's span is copied as it stands; text without a password comes back
// unchanged.
std::string mask_url_password(std::string_view text) {
  const auto password = core::url_password_span(text);
  if (!password) return std::string(text);
  std::string out(text.substr(0, password->begin));
  out += "***";
  out += text.substr(password->end);
  return out;
}

std::optional<UrlParts> parse_url(std::string_view url, UrlParseFailure* failure) {
  // `failure` is left untouched when this succeeds.
  if (auto simple = split_simple_url(url)) return simple;
  return parse_url_by_curl(url, failure);
}

std::optional<UrlParts> parse_url_by_curl(std::string_view url, UrlParseFailure* failure) {
  auto h = parse(url, failure);
  if (!h) return std::nullopt;
  UrlParts parts;
  parts.scheme = core::ascii_lower(curl_url_part(h.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = curl_url_part(h.get(), CURLUPART_HOST).value_or("");
  parts.port = curl_url_part(h.get(), CURLUPART_PORT).value_or("");
  // User and password stay optional, so a missing one can be told from an empty one; the other
  // parts fall back to empty text.
  parts.user = curl_url_part(h.get(), CURLUPART_USER);
  parts.password = curl_url_part(h.get(), CURLUPART_PASSWORD);
  parts.path = curl_url_part(h.get(), CURLUPART_PATH).value_or(std::string());
  // An empty path becomes "/", so that it can go into a request line as it is.
  if (parts.path.empty()) parts.path.push_back('/');
  parts.query = curl_url_part(h.get(), CURLUPART_QUERY).value_or("");
  return parts;
}

CurlUrlHandle curl_url_of(std::string_view url) { return parse(url); }

std::string url_for_log(std::string_view url) {
  // The password is found by the one rule first; curl then writes the rest.
  const std::string masked = mask_url_password(url);
  if (auto h = parse(masked)) {
    // Setting a part to null removes it; queries may carry keys and do not belong in a log.
    curl_url_set(h.get(), CURLUPART_QUERY, nullptr, 0);
    if (auto host = curl_url_part(h.get(), CURLUPART_HOST)) {
      *host = core::ascii_lower(*host);
      curl_url_set(h.get(), CURLUPART_HOST, host->c_str(), 0);
    }
    // A port that is the scheme's default is dropped, such as 443 for https, so that one endpoint
    // reads the same in each log line.
    if (auto out = curl_url_part(h.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT)) return *out;
  }
  // Text curl cannot parse is still logged, masked and cut at the first '?'; without one, find
  // gives npos and the whole text stays.
  return masked.substr(0, masked.find('?'));
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view location) {
  auto h = parse(base);
  if (!h) return std::nullopt;
  std::string loc(location);
  // Setting a URL on a handle that already holds one resolves it against that one: "c" on a base
  // path of "/a/b" gives "/a/c", and an absolute location replaces the base.
  if (curl_url_set(h.get(), CURLUPART_URL, loc.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return curl_url_part(h.get(), CURLUPART_URL);
}

std::optional<std::string> ascii_host(std::string_view host) {
  // A plain ASCII host, even an empty one, comes back as written and unchecked by curl. Others are
  // converted to punycode, as "bücher" to "xn--bcher-kva".
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(host);
  CurlUrlHandle h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_HOST, std::string(host).c_str(), 0) != CURLUE_OK) return std::nullopt;
  return curl_url_part(h.get(), CURLUPART_HOST, CURLU_PUNYCODE);
}

}  // namespace drelvo::transport
