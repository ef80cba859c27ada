// The byte stream under a websocket: plain TCP, TLS over TCP, or TLS inside
// the TLS of an https proxy's tunnel, behind one type, so that the websocket
// protocol code is compiled once rather than once per transport. Reads and writes pass through type-erased handlers; a read or
// write may move fewer bytes than asked, as the stream concepts allow.
#pragma once

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace drelvo::transport {

namespace asio = boost::asio;

// The first buffers of a buffer sequence, held by value.
template <class Buffer>
struct WsBufferList {
  static constexpr std::size_t kMax = 16;
  std::array<Buffer, kMax> items{};
  std::size_t count = 0;

  template <class Sequence>
  static WsBufferList from(const Sequence& sequence) {
    WsBufferList list;
    for (auto it = asio::buffer_sequence_begin(sequence), end = asio::buffer_sequence_end(sequence);
         it != end && list.count < kMax; ++it) {
      Buffer b(*it);
      if (b.size() != 0) list.items[list.count++] = b;
    }
    return list;
  }
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }
};

// A completion handler behind a type-erased one. It carries the original
// handler's executor as an ordinary I/O executor, which every operation that
// posts its completion can use.
template <class Signature>
class WsErasedHandler {
 public:
  using executor_type = asio::any_io_executor;
  using cancellation_slot_type = asio::cancellation_slot;

  template <class Handler>
  WsErasedHandler(Handler&& handler, const executor_type& fallback)
      : executor_(asio::get_associated_executor(handler, fallback)), handler_(std::forward<Handler>(handler)) {}

  executor_type get_executor() const noexcept { return executor_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return handler_.get_cancellation_slot(); }

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler_)(std::forward<Args>(args)...);
  }

 private:
  executor_type executor_;
  asio::any_completion_handler<Signature> handler_;
};

class WsTransport {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = WsErasedHandler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = WsErasedHandler<void(boost::system::error_code)>;

  explicit WsTransport(const executor_type& executor);
  ~WsTransport();
  WsTransport(const WsTransport&) = delete;
  WsTransport& operator=(const WsTransport&) = delete;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  asio::ip::tcp::socket& socket() { return socket_; }

  // Runs the TLS client handshake on the connected socket, or inside the TLS
  // already running (a tunnel through an https proxy), sending `host` as the
  // server name (unless it is an address) and checking the certificate
  // against it. Gives an empty text on success, else the fault.
  asio::awaitable<std::string> start_tls(asio::ssl::context& context, const std::string& host);

  void close();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, WsBufferList<asio::mutable_buffer> list) {
          read_some(list, IoHandler(std::move(handler), get_executor()));
        },
        token, WsBufferList<asio::mutable_buffer>::from(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, WsBufferList<asio::const_buffer> list) {
          write_some(list, IoHandler(std::move(handler), get_executor()));
        },
        token, WsBufferList<asio::const_buffer>::from(buffers));
  }

  // The websocket closing steps below the protocol: TLS shutdown, then TCP.
  void teardown(boost::beast::role_type role, DoneHandler handler);

 private:
  struct Tls;
  struct InnerTls;
  void read_some(const WsBufferList<asio::mutable_buffer>& buffers, IoHandler handler);
  void write_some(const WsBufferList<asio::const_buffer>& buffers, IoHandler handler);

  asio::ip::tcp::socket socket_;
  std::unique_ptr<Tls> tls_;
  std::unique_ptr<InnerTls> inner_tls_;
};

// Found by the websocket code through argument-dependent lookup.
template <class Handler>
void async_teardown(boost::beast::role_type role, WsTransport& transport, Handler&& handler) {
  transport.teardown(role, WsTransport::DoneHandler(std::forward<Handler>(handler), transport.get_executor()));
}
void beast_close_socket(WsTransport& transport);

}  // namespace drelvo::transport
