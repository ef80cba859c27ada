// Websockets through a proxy: the proxy that the one decision of
// proxy_config.hpp gives a websocket URL, and the CONNECT tunnel through an
// http or https proxy, as the `websockets` package and curl open one. A
// proxy that cannot carry a websocket is refused rather than gone around.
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

// The proxy of `plan` for a websocket to `handshake`, as for an https
// request for "wss://" and an http one for "ws://"; nothing to go direct.
// Throws CoreError ApiCall, naming the proxy, for one a websocket cannot go
// through (socks), and InvalidArgument, as the HTTP clients do, when the
// plan refuses the scheme (an unusable setting).
std::optional<WsProxy> ws_proxy_for(const ProxyPlan& plan, const WsHandshake& handshake);

// Asks the proxy, over `transport` (connected to it, and through TLS to an
// https proxy), for a tunnel to the handshake's host and port. Gives an
// empty text once the tunnel is open, else the fault: a status other than
// 2xx is the proxy refusing, whatever follows it.
boost::asio::awaitable<std::string> open_proxy_tunnel(WsTransport& transport, const WsProxy& proxy,
                                                      const WsHandshake& handshake);

}  // namespace drelvo::transport
