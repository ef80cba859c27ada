// One websocket over TCP or TLS and its strand: the layer under the websocket
// helpers that talks to Beast. Every member runs on the socket's strand.
//
// Reads, writes and the close are started here and finish in the background;
// their results stay in the socket until taken, so whoever stops waiting for
// one loses nothing. Each finish notifies the current waiter's Wakeup.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/wakeup.hpp"
#include "transport/ws_handshake.hpp"
#include "transport/ws_proxy.hpp"

namespace boost::asio::ssl {
class context;
}

namespace drelvo::transport {

namespace asio = boost::asio;

class WsSocket : public std::enable_shared_from_this<WsSocket> {
 public:
  struct Received {
    enum class Kind { Text, Binary, Closed, Ended, Failed };
    Kind kind = Kind::Ended;
    // The message; the reason of a closing frame; the fault of a failure.
    std::string data;
    // The status of a closing frame that carried one.
    std::optional<std::uint16_t> close_code;
  };

  // `strand` must be a strand; every later call runs on it.
  static std::shared_ptr<WsSocket> create(asio::any_io_executor strand);
  ~WsSocket();
  WsSocket(const WsSocket&) = delete;
  WsSocket& operator=(const WsSocket&) = delete;

  const asio::any_io_executor& executor() const { return strand_; }

  // Resolves, connects (to `proxy` when given, TLS to an https one, and
  // through its tunnel), runs TLS with the service when the URL is "wss://"
  // and the opening handshake. `tls` is the context of every TLS run, needed
  // when there is one. Gives an empty text on success, else the fault.
  asio::awaitable<std::string> open(const WsHandshake& handshake, asio::ssl::context* tls,
                                    const std::optional<WsProxy>& proxy);
  // Makes an open in progress fail; no effect once the open has finished.
  void stop_opening();
  // Closes the underlying connection; pending operations finish with errors.
  void shut_down();

  // Starts the one outstanding read unless it runs, its result waits to be
  // taken, or the stream has ended.
  void start_read();
  // The finished read, if any; after the stream has ended, always Ended.
  std::optional<Received> take_received();

  bool writing() const { return writing_; }
  // One text message; the text is kept until the write finishes.
  void start_write(std::string text);
  // The outcome of the last write once it finished: empty text on success,
  // else the fault. Taken once.
  std::optional<std::string> take_write_result();

  // Sends the closing frame (status 1000, "finished") once; later calls do
  // nothing.
  void start_close();
  bool close_finished() const { return close_finished_; }

  // The Wakeups to notify when a read, write or close finishes: a receive
  // and a send may wait at the same time.
  void add_waiter(const WakeupPtr& waiter) { waiters_.push_back(waiter); }
  void remove_waiter(const WakeupPtr& waiter) { std::erase(waiters_, waiter); }

 private:
  struct Stream;
  explicit WsSocket(asio::any_io_executor strand);
  void on_read(boost::system::error_code ec);
  void notify() {
    for (const auto& waiter : waiters_) waiter->notify();
  }

  asio::any_io_executor strand_;
  std::unique_ptr<Stream> stream_;
  bool opening_ = false;
  bool opened_ = false;
  bool reading_ = false;
  bool ended_ = false;
  std::optional<Received> received_;
  bool writing_ = false;
  std::string write_text_;
  std::optional<std::string> write_result_;
  bool close_started_ = false;
  bool close_finished_ = false;
  std::vector<WakeupPtr> waiters_;
};

}  // namespace drelvo::transport
