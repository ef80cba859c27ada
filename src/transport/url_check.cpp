#include "transport/url_check.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <span>

#include "core/model/core_error.hpp"
#include "core/text/ascii.hpp"
#include "core/text/quoted_literal.hpp"
#include "core/text/unicode_space.hpp"
#include "transport/url.hpp"

namespace drelvo::transport {
namespace {

struct UseInfo {
  std::span<const std::string_view> schemes;
  std::string_view takes;
};

constexpr std::string_view kHttpSchemes[] = {"http", "https"};
constexpr std::string_view kWebsocketSchemes[] = {"ws", "wss"};
constexpr std::string_view kProxySchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

UseInfo use_info(UrlUse use) {
  switch (use) {
    case UrlUse::Websocket: return {kWebsocketSchemes, "a ws or wss URL"};
    case UrlUse::Proxy: return {kProxySchemes, "an http, https, socks4, socks4a, socks5 or socks5h proxy URL"};
    case UrlUse::Http: break;
  }
  return {kHttpSchemes, "an http or https URL"};
}

// The length of a leading "scheme://" (letters, digits, '+', '-', '.',
// starting with a letter), or 0 when there is none.
std::size_t scheme_prefix_length(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (std::size_t i = 1; i < sep; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return sep + 3;
}

std::string code_point(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

std::string lower_first(std::string text) {
  if (!text.empty()) text[0] = core::ascii_lower(text[0]);
  return text;
}

// Enough of a URL to know it again; the rest of a long one is only counted.
constexpr std::size_t kShownUrlBytes = 200;

// The first control character that the percent escapes of a user name or
// password decode to: curl cannot put it in a header, and a proxy whose
// credentials it cannot decode is quietly not used.
std::optional<std::string> credential_fault(CURLU* parsed) {
  const std::pair<CURLUPart, const char*> parts[] = {{CURLUPART_USER, "user name"},
                                                     {CURLUPART_PASSWORD, "password"}};
  for (const auto& [part, what] : parts) {
    char* raw = nullptr;
    if (curl_url_get(parsed, part, &raw, 0) != CURLUE_OK || !raw) continue;
    const std::string decoded = percent_decode(raw);
    curl_free(raw);
    for (unsigned char c : decoded) {
      if (c < 0x20 || c == 0x7f)
        return std::string("has a ") + what + " that decodes to the control character " + code_point(c) +
               ", which no request can carry";
    }
  }
  return std::nullopt;
}

// Where a character at `offset` lies when a message does not show it: the
// query and the fragment are left out of every URL shown.
const char* hidden_place(std::string_view url, std::size_t offset) {
  const std::size_t cut = url.find_first_of("?#");
  if (offset < cut) return "";
  const std::size_t hash = url.find('#', cut);
  return offset > hash ? " in its fragment" : " in its query";
}

}  // namespace

std::string shown_url(std::string_view url) {
  std::string masked = mask_url_password(url);
  masked.resize(std::min(masked.size(), masked.find_first_of("?#")));
  if (masked.size() <= kShownUrlBytes) return core::quoted_literal(masked);
  const std::size_t whole = masked.size();
  std::size_t cut = kShownUrlBytes;
  // Never in the middle of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
  masked.resize(cut);
  return core::quoted_literal(masked) + "... (" + std::to_string(whole) + " bytes)";
}

bool has_url_scheme(std::string_view text) { return scheme_prefix_length(text) != 0; }

std::optional<std::string> url_character_fault(std::string_view url) {
  const auto found = core::find_control_or_space(url);
  if (!found) return std::nullopt;
  const bool control = found->code < 0x20 || (found->code >= 0x7F && found->code <= 0x9F);
  return (control ? "holds the control character " : "holds a space (") + code_point(found->code) +
         (control ? "" : ")") + hidden_place(url, found->offset);
}

std::optional<std::string> url_fault(std::string_view url, UrlUse use) {
  if (url.empty()) return "the URL is empty";
  const std::string shown = shown_url(url);
  if (auto fault = url_character_fault(url)) return shown + " " + *fault;

  const UseInfo info = use_info(use);
  std::string text(url);
  auto prefix = scheme_prefix_length(text);
  if (prefix == 0 && use == UrlUse::Proxy) {
    text.insert(0, "http://");
    prefix = 7;
  }
  if (prefix == 0) return shown + " is not " + std::string(info.takes);
  const std::string scheme = core::ascii_lower(std::string_view(text).substr(0, prefix - 3));
  bool taken = false;
  for (std::string_view s : info.schemes) taken = taken || s == scheme;
  if (!taken) return shown + " is not " + std::string(info.takes);
  // curl reads "http:///h" as the host "h" where Python sees none.
  if (prefix == text.size() || text.find_first_of("/?#", prefix) == prefix) return shown + " names no host";

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) throw std::bad_alloc();
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST) return shown + " names no host";
  if (rc != CURLUE_OK) {
    std::string fault = shown + " does not parse as a URL (" + lower_first(curl_url_strerror(rc)) + ")";
    const auto authority = std::string_view(text).substr(prefix, text.find_first_of("/?#", prefix) - prefix);
    if (authority.find('@') != authority.rfind('@')) fault += "; an '@' in a user name or password is written %40";
    return fault;
  }
  char* host = nullptr;
  const bool has_host = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  if (!has_host) return shown + " names no host";
  if (auto fault = credential_fault(parsed.get())) return shown + " " + *fault;
  // curl never sends a fragment, so a path added to a base URL after it
  // would be lost; a proxy has no path.
  if (use != UrlUse::Proxy && text.find('#') != std::string::npos)
    return shown + " has a fragment ('#' and what follows): it is never sent, and the paths added to a base URL " +
           "would fall into it; write a '#' in a path as %23";
  return std::nullopt;
}

void check_url(std::string_view url, std::string_view argument, UrlUse use) {
  if (auto fault = url_fault(url, use))
    throw core::CoreError::invalid_argument("invalid " + std::string(argument) + ": " + *fault);
}

}  // namespace drelvo::transport
