#include "transport/ws_handshake.hpp"

#include <algorithm>
#include <optional>

#include "core/model/core_error.hpp"
#include "transport/header_rules.hpp"
#include "transport/url_check.hpp"

namespace drelvo::transport {
namespace {

using core::CoreError;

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
  CheckedUrl checked = checked_url(url, UrlUse::Websocket);
  if (!checked.parts) bad_url(checked.fault);
  const UrlParts& parsed = *checked.parts;
  if (parsed.scheme == "wss") {
    hs.tls = true;
  } else if (parsed.scheme != "ws") {
    bad_url("unsupported scheme \"" + shown_name(parsed.scheme) + "\" (expected ws or wss)");
  }
  if (parsed.user || parsed.password) bad_url("user credentials are not allowed in the URL");

  auto host = ascii_host(parsed.host);
  if (!host || host->empty()) bad_url("the URL has no usable host");
  if (parsed.port == "0") bad_url("port 0 is not allowed");

  hs.host_header = *host;
  if (!parsed.port.empty()) hs.host_header += ":" + parsed.port;
  hs.host = host->size() > 1 && host->front() == '[' ? host->substr(1, host->size() - 2) : *host;
  hs.port = !parsed.port.empty() ? parsed.port : (hs.tls ? "443" : "80");
  hs.target = encode_non_ascii(parsed.path);
  if (!parsed.query.empty()) hs.target += "?" + encode_non_ascii(parsed.query);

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
