// The TLS client context of websocket connections: built once per process
// on the shared trusted store (see trust_store.hpp) and shared by every
// connection, to a service or to an https proxy.
#pragma once

namespace boost::asio::ssl {
class context;
}

namespace drelvo::transport {

// Throws std::runtime_error, on every call, when the trusted certificates
// could not be loaded.
boost::asio::ssl::context& ws_tls_context();

}  // namespace drelvo::transport
