// Turns a websocket URL, extra headers and subprotocols into what the opening
// handshake needs: where to connect, the request target and the headers to
// set. Pure checks only; no network.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drelvo::transport {

using WsHeaders = std::vector<std::pair<std::string, std::string>>;

struct WsHandshake {
  bool tls = false;
  std::string host;         // for name resolution and certificate checks (no brackets)
  std::string port;         // decimal
  std::string host_header;  // as the Host header carries it
  std::string target;       // path and query
  // Applied in order to the handshake request; each replaces earlier ones of
  // the same name (ASCII case-insensitive).
  WsHeaders headers;
};

// Throws CoreError InvalidArgument for a URL, header or subprotocol list the
// handshake cannot carry. Messages never include header values.
WsHandshake prepare_ws_handshake(std::string_view url, const WsHeaders& headers,
                                 const std::vector<std::string>& subprotocols);

// Empty when acceptable, else a description of the fault (which never quotes
// the checked text, so a secret never reaches an error message).
std::string ws_header_name_fault(std::string_view name);
std::string ws_header_value_fault(std::string_view value);

}  // namespace drelvo::transport
