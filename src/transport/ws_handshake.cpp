#include "transport/ws_handshake.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/model/core_error.hpp"
#include "transport/curl_url_part.hpp"
#include "transport/header_rules.hpp"
#include "transport/url_check.hpp"

namespace drelvo::transport {
namespace {

using core::CoreError;

using UrlHandle = CurlUrlHandle;

[[noreturn]] void bad_url(std::string_view fault) {
  throw CoreError::invalid_argument("invalid WebSocket URL: " + std::string(fault));
}

std::string hex_byte(unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[c >> 4], kDigits[c & 15]};
}

// Request targets travel as ASCII; bytes outside it are percent-encoded as a
// browser would.
std::string encode_non_ascii(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// The name as it may appear in a message: printable ASCII kept, anything else
// escaped, so that the message stays one readable line.
std::string shown_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex_byte(c).substr(2);
    }
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(x) == lower(y);
  });
}

void set_header(WsHeaders& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

std::string ws_header_name_fault(std::string_view name) {
  if (name.empty()) return "the name is empty";
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (!is_header_token_char(c)) return "byte " + hex_byte(c) + " at offset " + std::to_string(i) + " is not allowed in a header name";
  }
  return {};
}

std::string ws_header_value_fault(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (is_forbidden_header_value_byte(c)) {
      return "control byte " + hex_byte(c) + " at offset " + std::to_string(i) + " is not allowed in a header value";
    }
  }
  return {};
}

WsHandshake prepare_ws_handshake(std::string_view url, const WsHeaders& headers,
                                 const std::vector<std::string>& subprotocols) {
  WsHandshake hs;
  if (auto fault = url_fault(url, UrlUse::Websocket)) bad_url(*fault);
  UrlHandle parsed(curl_url());
  if (!parsed) bad_url("out of memory");
  // curl_url_set wants a terminated string.
  const std::string text(url);
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    bad_url(curl_url_strerror(rc));
  }
  const std::string scheme = curl_url_part(parsed.get(), CURLUPART_SCHEME).value_or("");
  if (scheme == "wss") {
    hs.tls = true;
  } else if (scheme != "ws") {
    bad_url("unsupported scheme \"" + shown_name(scheme) + "\" (expected ws or wss)");
  }
  if (curl_url_part(parsed.get(), CURLUPART_USER) || curl_url_part(parsed.get(), CURLUPART_PASSWORD)) {
    bad_url("user credentials are not allowed in the URL");
  }

  auto host = curl_url_part(parsed.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  if (!host || host->empty()) bad_url("the URL has no usable host");
  auto port = curl_url_part(parsed.get(), CURLUPART_PORT);
  if (port && *port == "0") bad_url("port 0 is not allowed");

  hs.host_header = *host;
  if (port) hs.host_header += ":" + *port;
  hs.host = host->size() > 1 && host->front() == '[' ? host->substr(1, host->size() - 2) : *host;
  hs.port = port ? *port : (hs.tls ? "443" : "80");
  hs.target = encode_non_ascii(curl_url_part(parsed.get(), CURLUPART_PATH).value_or("/"));
  if (hs.target.empty()) hs.target = "/";
  if (auto query = curl_url_part(parsed.get(), CURLUPART_QUERY); query && !query->empty()) {
    hs.target += "?" + encode_non_ascii(*query);
  }

  for (const auto& [name, value] : headers) {
    if (auto fault = ws_header_name_fault(name); !fault.empty()) {
      throw CoreError::invalid_argument("invalid WS header name " + shown_name(name) + ": " + fault);
    }
    if (auto fault = ws_header_value_fault(value); !fault.empty()) {
      throw CoreError::invalid_argument("invalid WS header value for " + name + ": " + fault);
    }
    set_header(hs.headers, name, value);
  }

  if (!subprotocols.empty()) {
    std::string joined;
    for (const auto& p : subprotocols) {
      if (!joined.empty()) joined += ", ";
      joined += p;
    }
    if (auto fault = ws_header_value_fault(joined); !fault.empty()) {
      throw CoreError::invalid_argument("invalid WS subprotocols: " + fault);
    }
    set_header(hs.headers, "Sec-WebSocket-Protocol", std::move(joined));
  }
  return hs;
}

}  // namespace drelvo::transport
