#include "core/text/ascii.hpp"
#include "transport/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace drelvo::transport {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

UrlHandle parse(std::string_view url) {
  UrlHandle h(curl_url());
  if (!h) return nullptr;
  std::string text(url);
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) return nullptr;
  return h;
}

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// For text curl cannot parse: the authority is what lies between "://" and
// the next '/', '?' or '#'; a password in it is masked.
std::string mask_password_text(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  auto auth_begin = scheme_end + 3;
  auto auth_end = text.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = text.size();
  auto authority = text.substr(auth_begin, auth_end - auth_begin);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  auto colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string out(text.substr(0, auth_begin + colon + 1));
  out += "***";
  out += text.substr(auth_begin + at);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  auto h = parse(url);
  if (!h) return std::nullopt;
  UrlParts parts;
  parts.scheme = get_part(h.get(), CURLUPART_SCHEME).value_or("");
  parts.host = get_part(h.get(), CURLUPART_HOST).value_or("");
  parts.port = get_part(h.get(), CURLUPART_PORT).value_or("");
  parts.has_password = get_part(h.get(), CURLUPART_PASSWORD).has_value();
  parts.path = get_part(h.get(), CURLUPART_PATH).value_or(std::string());
  if (parts.path.empty()) parts.path.push_back('/');
  parts.query = get_part(h.get(), CURLUPART_QUERY).value_or("");
  parts.scheme = core::ascii_lower(parts.scheme);
  parts.host = core::ascii_lower(parts.host);
  return parts;
}

std::string url_for_log(std::string_view url) {
  if (auto h = parse(url)) {
    curl_url_set(h.get(), CURLUPART_QUERY, nullptr, 0);
    if (get_part(h.get(), CURLUPART_PASSWORD)) curl_url_set(h.get(), CURLUPART_PASSWORD, "***", 0);
    if (auto host = get_part(h.get(), CURLUPART_HOST)) {
      *host = core::ascii_lower(*host);
      curl_url_set(h.get(), CURLUPART_HOST, host->c_str(), 0);
    }
    if (auto out = get_part(h.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT)) return *out;
  }
  return mask_password_text(url.substr(0, url.find('?')));
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view location) {
  auto h = parse(base);
  if (!h) return std::nullopt;
  std::string loc(location);
  if (curl_url_set(h.get(), CURLUPART_URL, loc.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return get_part(h.get(), CURLUPART_URL);
}

}  // namespace drelvo::transport
