// The bytes HTTP allows in header names (RFC 9110 tokens) and values, shared
// by the request builder and the websocket handshake.
#pragma once

#include <string_view>

namespace drelvo::transport {

inline bool is_header_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Control bytes other than the tab; bytes from 0x80 up are allowed.
inline bool is_forbidden_header_value_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace drelvo::transport
