#include "transport/ws_transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace drelvo::transport {

namespace ssl = asio::ssl;
using boost::system::error_code;

struct WsTransport::Tls {
  Tls(asio::ip::tcp::socket& socket, ssl::context& context) : stream(socket, context) {}
  ssl::stream<asio::ip::tcp::socket&> stream;
};

struct WsTransport::InnerTls {
  InnerTls(ssl::stream<asio::ip::tcp::socket&>& outer, ssl::context& context) : stream(outer, context) {}
  ssl::stream<ssl::stream<asio::ip::tcp::socket&>&> stream;
};

namespace {

template <class Stream>
asio::awaitable<std::string> client_handshake(Stream& stream, const std::string& host) {
  SSL* session = stream.native_handle();
  error_code not_address;
  asio::ip::make_address(host, not_address);
  // OpenSSL's own name check, so that a mismatch is reported as one. Server
  // names go in SNI; address literals must not.
  X509_VERIFY_PARAM* param = SSL_get0_param(session);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool named = not_address ? SSL_set_tlsext_host_name(session, host.c_str()) == 1 &&
                                       SSL_set1_host(session, host.c_str()) == 1
                                 : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!named) co_return "the host name cannot be checked";
  stream.set_verify_mode(ssl::verify_peer);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (!ec) co_return std::string();
  std::string fault = ec.message();
  if (long verify = SSL_get_verify_result(stream.native_handle()); verify != X509_V_OK) {
    fault += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  }
  co_return fault;
}

}  // namespace

WsTransport::WsTransport(const executor_type& executor) : socket_(executor) {}
WsTransport::~WsTransport() = default;

asio::awaitable<std::string> WsTransport::start_tls(ssl::context& context, const std::string& host) {
  if (tls_) {
    inner_tls_ = std::make_unique<InnerTls>(tls_->stream, context);
    co_return co_await client_handshake(inner_tls_->stream, host);
  }
  tls_ = std::make_unique<Tls>(socket_, context);
  co_return co_await client_handshake(tls_->stream, host);
}

void WsTransport::close() {
  error_code ignored;
  socket_.close(ignored);
}

void WsTransport::read_some(const WsBufferList<asio::mutable_buffer>& buffers, IoHandler handler) {
  if (inner_tls_) {
    inner_tls_->stream.async_read_some(buffers, std::move(handler));
  } else if (tls_) {
    tls_->stream.async_read_some(buffers, std::move(handler));
  } else {
    socket_.async_read_some(buffers, std::move(handler));
  }
}

void WsTransport::write_some(const WsBufferList<asio::const_buffer>& buffers, IoHandler handler) {
  if (inner_tls_) {
    inner_tls_->stream.async_write_some(buffers, std::move(handler));
  } else if (tls_) {
    tls_->stream.async_write_some(buffers, std::move(handler));
  } else {
    socket_.async_write_some(buffers, std::move(handler));
  }
}

void WsTransport::teardown(boost::beast::role_type role, DoneHandler handler) {
  if (inner_tls_) {
    boost::beast::async_teardown(role, inner_tls_->stream, std::move(handler));
  } else if (tls_) {
    boost::beast::async_teardown(role, tls_->stream, std::move(handler));
  } else {
    boost::beast::websocket::async_teardown(role, socket_, std::move(handler));
  }
}

void beast_close_socket(WsTransport& transport) { transport.close(); }

}  // namespace drelvo::transport
