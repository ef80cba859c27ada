// URL helpers over curl's URL parser: the pieces of an absolute URL, the URL
// as it may be shown in logs, and resolving a redirect target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelvo::transport {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 addresses keep their brackets
  std::string port;    // empty when the URL names none
  std::string path;    // as sent: percent-encoded, dot segments removed; "/" at least
  std::string query;   // without the "?"; empty when there is none
  // As written, still percent-encoded; nothing when the URL has none.
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Nothing when `url` is not an absolute URL.
std::optional<UrlParts> parse_url(std::string_view url);
// The same by curl's parser alone; `parse_url` reads simple URLs itself.
std::optional<UrlParts> parse_url_by_curl(std::string_view url);

// `text` with each complete "%XX" escape decoded; other text as it is.
std::string percent_decode(std::string_view text);

// `text` with the password of its user part (from the first ':' after the
// scheme to the last '@'; all of `text` when it names no scheme) shown as
// "***"; text without one stays as it is.
std::string mask_url_password(std::string_view text);

// The URL without its query and with any password shown as "***"; text that
// does not parse is cut at its first '?' and masked the same way.
std::string url_for_log(std::string_view url);

// `location` resolved against `base`; nothing when the result is no URL.
std::optional<std::string> resolve_url(std::string_view base, std::string_view location);

}  // namespace drelvo::transport
