#include "transport/ws_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "transport/ws_transport.hpp"

namespace drelvo::transport {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Ws = websocket::stream<WsTransport>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Buffers above this are given back after their message is taken, so one
// large message does not pin its memory for the life of the connection.
constexpr std::size_t kKeptReadBuffer = 1 << 20;

std::string describe_declined(const websocket::response_type& res) {
  std::string status = std::to_string(res.result_int());
  if (!res.reason().empty()) status += " " + std::string(res.reason());
  return "the server answered HTTP " + status + " instead of switching protocols";
}

}  // namespace

struct WsSocket::Stream {
  explicit Stream(const asio::any_io_executor& strand) : resolver(strand), ws(strand) {}

  tcp::resolver resolver;
  Ws ws;
  beast::flat_buffer read_buffer;
};

std::shared_ptr<WsSocket> WsSocket::create(asio::any_io_executor strand) {
  return std::shared_ptr<WsSocket>(new WsSocket(std::move(strand)));
}

WsSocket::WsSocket(asio::any_io_executor strand)
    : strand_(std::move(strand)), stream_(std::make_unique<Stream>(strand_)) {}

WsSocket::~WsSocket() = default;

asio::awaitable<std::string> WsSocket::open(const WsHandshake& hs, asio::ssl::context* tls,
                                            const std::optional<WsProxy>& proxy) {
  auto self = shared_from_this();
  opening_ = true;
  struct Done {
    WsSocket* s;
    ~Done() { s->opening_ = false; }
  } done{this};

  const std::string& host = proxy ? proxy->host : hs.host;
  const std::string& port = proxy ? proxy->port : hs.port;
  const std::string dialled = proxy ? "the proxy " + proxy->shown : hs.host_header;
  auto [resolve_ec, endpoints] = co_await stream_->resolver.async_resolve(host, port, kAwait);
  if (!opening_) co_return "stopped";
  if (resolve_ec) co_return "resolving " + host + ": " + resolve_ec.message();

  WsTransport& transport = stream_->ws.next_layer();
  error_code connect_ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    transport.close();
    std::tie(connect_ec) = co_await transport.socket().async_connect(entry.endpoint(), kAwait);
    if (!opening_) co_return "stopped";
    if (!connect_ec) break;
  }
  if (connect_ec) co_return "connecting to " + dialled + ": " + connect_ec.message();
  // Messages are small and go out one by one (audio chunks); waiting to
  // coalesce them only delays each by a round trip.
  error_code no_delay_ec;
  transport.socket().set_option(tcp::no_delay(true), no_delay_ec);

  if (proxy) {
    if (proxy->tls) {
      std::string fault = co_await transport.start_tls(*tls, proxy->host);
      if (!opening_) co_return "stopped";
      if (!fault.empty()) co_return "TLS handshake with the proxy " + proxy->shown + ": " + fault;
    }
    std::string fault = co_await open_proxy_tunnel(transport, *proxy, hs);
    if (!opening_) co_return "stopped";
    if (!fault.empty()) co_return fault;
  }

  if (hs.tls) {
    std::string fault = co_await transport.start_tls(*tls, hs.host);
    if (!opening_) co_return "stopped";
    if (!fault.empty()) co_return "TLS handshake: " + fault;
  }

  auto& ws = stream_->ws;
  ws.set_option(websocket::stream_base::decorator([headers = hs.headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, hs.host_header, hs.target, kAwait);
  if (!opening_) co_return "stopped";
  if (ec == websocket::error::upgrade_declined) co_return describe_declined(response);
  if (ec) co_return "websocket handshake: " + ec.message();
  opened_ = true;
  co_return std::string();
}

void WsSocket::stop_opening() {
  if (opening_) shut_down();
}

void WsSocket::shut_down() {
  opening_ = false;
  stream_->resolver.cancel();
  stream_->ws.next_layer().close();
}

void WsSocket::start_read() {
  if (reading_ || received_ || ended_) return;
  if (!opened_) {
    ended_ = true;
    return;
  }
  reading_ = true;
  stream_->ws.async_read(stream_->read_buffer,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

void WsSocket::on_read(error_code ec) {
  reading_ = false;
  Received r;
  auto& buffer = stream_->read_buffer;
  if (!ec) {
    r.kind = stream_->ws.got_text() ? Received::Kind::Text : Received::Kind::Binary;
    r.data = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
  } else if (ec == websocket::error::closed) {
    r.kind = Received::Kind::Closed;
    const auto& reason = stream_->ws.reason();
    if (reason.code != websocket::close_code::none) r.close_code = reason.code;
    r.data = std::string(reason.reason.data(), reason.reason.size());
  } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    r.kind = Received::Kind::Ended;
  } else {
    r.kind = Received::Kind::Failed;
    r.data = ec.message();
  }
  if (r.kind != Received::Kind::Text && r.kind != Received::Kind::Binary) ended_ = true;
  received_ = std::move(r);
  notify();
}

std::optional<WsSocket::Received> WsSocket::take_received() {
  if (received_) {
    auto r = std::move(received_);
    received_.reset();
    return r;
  }
  if (ended_ && !reading_) return Received{};
  return std::nullopt;
}

void WsSocket::start_write(std::string text) {
  write_result_.reset();
  if (!opened_) {
    write_result_ = "the connection is not open";
    return;
  }
  write_text_ = std::move(text);
  writing_ = true;
  stream_->ws.text(true);
  stream_->ws.async_write(asio::buffer(write_text_), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
    self->write_result_ = ec ? ec.message() : std::string();
    self->write_text_.clear();
    self->notify();
  });
}

std::optional<std::string> WsSocket::take_write_result() {
  auto r = std::move(write_result_);
  write_result_.reset();
  return r;
}

void WsSocket::start_close() {
  if (close_started_) return;
  close_started_ = true;
  if (!opened_) {
    close_finished_ = true;
    return;
  }
  stream_->ws.async_close(websocket::close_reason(websocket::close_code::normal, "finished"),
                          [self = shared_from_this()](error_code) {
                            self->close_finished_ = true;
                            self->notify();
                          });
}

}  // namespace drelvo::transport
