// A bounded channel of a live session between Python threads and the
// runtime, for the audio going in and the parts coming out: one receiver at
// a time, any number of senders.
//
// Nobody ever closes the underlying Asio channel: closing would discard the
// buffered items and leave a sender waiting for room waiting for ever. The
// sending side ends it with `finish`, a flag that the receiver reads once
// the buffer is empty; so the last item is never lost and finishing never
// waits. A receiver that goes away calls `abandon`, which drains the buffer
// and so releases every waiting sender.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/cancel_signal.hpp"

namespace drelvo::python {

template <class T>
class SessionChannel {
 public:
  SessionChannel(boost::asio::any_io_executor executor, std::size_t capacity);
  ~SessionChannel();
  SessionChannel(const SessionChannel&) = delete;
  SessionChannel& operator=(const SessionChannel&) = delete;

  enum class Put { Done, Full, Gone };
  // Puts `item` without waiting; on Full it is left untouched.
  Put try_send(T& item);
  // Waits while the channel is full. False when the receiver is gone (the
  // item may be dropped then). A cancelled wait puts nothing.
  boost::asio::awaitable<bool> send(T item);
  // As `send`, for a channel with one sender, giving up (false) when
  // `signal` fires first.
  boost::asio::awaitable<bool> send_unless_cancelled(T item, core::CancelSignal signal);
  // No more items will come. Called after every send has returned.
  void finish();

  enum class Take { Item, End, Empty };
  // The next item without waiting: Item (in `out`), End, or Empty.
  Take try_receive(std::optional<T>& out);
  // Waits for the next item (in `out`) or the end, until `deadline` when
  // there is one, or until `stop` fires (Empty then). A cancelled wait takes
  // nothing.
  boost::asio::awaitable<Take> receive_until(std::optional<std::chrono::steady_clock::time_point> deadline,
                                             std::optional<T>& out,
                                             const std::optional<core::CancelSignal>& stop = std::nullopt);
  // The next item; nothing at the end.
  boost::asio::awaitable<std::optional<T>> receive();
  // True once the end has been received.
  bool ended() const { return ended_; }
  // The receiver goes away: buffered items are dropped, waiting sends are
  // released, every later send reports the receiver gone, and a waiting
  // receive reads the end.
  void abandon();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> ended_{false};
};

using AudioChunk = std::vector<std::uint8_t>;
// One part as JSON text, or the error that ends the session.
using SessionPartEntry = std::variant<std::string, std::exception_ptr>;

extern template class SessionChannel<AudioChunk>;
extern template class SessionChannel<SessionPartEntry>;

}  // namespace drelvo::python
