// The TLS client context of websocket connections: built once per process
// from the embedded Mozilla roots (the machine's own store is never read) and
// shared by every connection.
#pragma once

namespace boost::asio::ssl {
class context;
}

namespace drelvo::transport {

// Throws std::runtime_error, on every call, when the roots could not be
// loaded.
boost::asio::ssl::context& ws_tls_context();

}  // namespace drelvo::transport
