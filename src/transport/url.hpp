// The one reading of a URL: its parts, parsed once (simple URLs by hand,
// the rest by curl's URL parser, with the same result) and handed to every
// use; the URL as it may be shown in logs; resolving a redirect target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelvo::transport {

struct UrlParts {
  std::string scheme;   // lower case
  std::string host;     // as written; IPv6 addresses keep their brackets
  std::string port;     // empty when the URL names none
  std::string path;     // as sent: percent-encoded, dot segments removed; "/" at least
  std::string query;    // without the "?"; empty when there is none
  // As written, still percent-encoded; nothing when the URL has none.
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Why a text is no URL.
struct UrlParseFailure {
  bool no_host = false;  // it names no host
  std::string reason;    // curl's words, such as "Bad hostname"
};

// Nothing when `url` is not an absolute URL (then `failure`, when given,
// says why).
std::optional<UrlParts> parse_url(std::string_view url, UrlParseFailure* failure = nullptr);
// The same by curl's parser alone; `parse_url` reads simple URLs itself.
std::optional<UrlParts> parse_url_by_curl(std::string_view url, UrlParseFailure* failure = nullptr);

// `text` with its password (as `core::url_password_span` finds it) shown
// as "***"; text without one stays as it is.
std::string mask_url_password(std::string_view text);

// The URL without its query and with any password shown as "***"; text that
// does not parse is cut at its first '?' and masked the same way.
std::string url_for_log(std::string_view url);

// `location` resolved against `base`; nothing when the result is no URL.
std::optional<std::string> resolve_url(std::string_view base, std::string_view location);

// `host` (of UrlParts) as a name resolver takes it: ASCII, an international
// name in its punycode form; nothing when it cannot be converted.
std::optional<std::string> ascii_host(std::string_view host);

}  // namespace drelvo::transport
