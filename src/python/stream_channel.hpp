// The bounded channel between a stream's producer task on the runtime and
// the StreamIterator that Python reads: JSON texts, then one last entry that
// ends the stream (its end or its error).
//
// The producer never closes the channel, since closing discards what is
// still buffered; it sends the last entry instead. Nor does the receiving
// side: an Asio channel's close() leaves a sender that waits for room
// waiting for ever. A receiver that goes away marks the channel abandoned
// and drains it, which releases a waiting send; every send then reports the
// receiver gone.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace drelvo::python {

struct StreamEnd {};
// A JSON text, the error that ends the stream, or its end.
using StreamEntry = std::variant<std::string, std::exception_ptr, StreamEnd>;

class StreamChannel {
 public:
  static constexpr std::size_t kCapacity = 64;

  explicit StreamChannel(boost::asio::any_io_executor executor);
  ~StreamChannel();
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // Waits while the channel is full. False when the receiving side is gone
  // (the entry may be dropped then).
  boost::asio::awaitable<bool> send(StreamEntry entry);

  // The next entry when one is ready, without waiting.
  std::optional<StreamEntry> try_receive();
  // Waits for the next entry; a failed wait reads as the end.
  boost::asio::awaitable<StreamEntry> receive();

  // The receiving side goes away: buffered entries are dropped, a waiting
  // send is released, and every send reports the receiver gone.
  void abandon();
  // Ends every wait on the channel at once: a receive reads the end, a send
  // reports the receiver gone.
  void cancel_waits();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace drelvo::python
