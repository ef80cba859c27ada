// Websockets through a proxy: the proxy that applies to a websocket URL
// (the shared HTTP clients' proxy for its scheme, unless NO_PROXY excludes
// the host), and the CONNECT tunnel through an http or https proxy, as the
// `websockets` package and curl open one. A proxy that cannot carry a
// websocket is refused rather than gone around.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "transport/proxy_config.hpp"
#include "transport/ws_handshake.hpp"

namespace drelvo::transport {

class WsTransport;

struct WsProxy {
  bool tls = false;   // an https proxy: TLS to the proxy, then to the service inside
  std::string host;   // no brackets
  std::string port;   // decimal
  std::string shown;  // scheme://host:port, for messages: never the credentials
  // The "Proxy-Authorization" value when the proxy URL holds credentials.
  std::string authorization;
};

// Whether `no_proxy` (in the form of the NO_PROXY variable) sends requests
// to `host` (no brackets) direct: "*" alone matches every host; an entry
// matches a host name equal to it or ending in "." and it (a leading or
// trailing "." ignored, any case), and an address equal to it or inside it
// when it is written as address/bits. Entries are separated by commas or
// blanks.
bool no_proxy_excludes(std::string_view no_proxy, std::string_view host);

// The proxy of `plan` for a websocket to `handshake`: the https proxy for
// "wss://", the http one for "ws://", nothing when there is none or it
// excludes the host. Throws CoreError ApiCall, naming the proxy, for one a
// websocket cannot go through (socks), and InvalidArgument, as the HTTP
// clients do, when the plan refuses the scheme (an unusable variable).
std::optional<WsProxy> ws_proxy_for(const ProxyPlan& plan, const WsHandshake& handshake);

// Asks the proxy, over `transport` (connected to it, and through TLS to an
// https proxy), for a tunnel to the handshake's host and port. Gives an
// empty text once the tunnel is open, else the fault.
boost::asio::awaitable<std::string> open_proxy_tunnel(WsTransport& transport, const WsProxy& proxy,
                                                      const WsHandshake& handshake);

}  // namespace drelvo::transport
