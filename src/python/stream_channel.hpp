// The bounded channel between a stream's producer task on the runtime and
// the StreamIterator that Python reads: JSON texts, then one last entry that
// ends the stream (its end or its error).
//
// Entries cross in batches: the receiver takes everything buffered under one
// lock, and each side wakes the other only when that one waits (the
// receiver for an entry, the producer for room), so a busy stream costs one
// wake-up per batch rather than per entry. The producer waits for room
// until the receiver has taken the whole buffer.
//
// A receiver that goes away, or is closed, abandons the channel: buffered
// entries are dropped, a waiting send is released, every send reports it
// gone, and a take waiting in another thread returns at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace drelvo::python {

struct StreamEnd {};
// A JSON text, the error that ends the stream, or its end.
using StreamEntry = std::variant<std::string, std::exception_ptr, StreamEnd>;

class StreamChannel {
 public:
  // The buffer is full at either bound; what a stream holds while nobody
  // reads it.
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::size_t kMaxBytes = 2 * 1024;

  StreamChannel();
  ~StreamChannel();
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // Waits while the channel is full. False when the receiving side is gone
  // (the entry is dropped then).
  boost::asio::awaitable<bool> send(StreamEntry entry);

  enum class Took { Entries, Nothing, Abandoned };
  // Appends every buffered entry to `out`, first waiting up to `limit` (no
  // limit when none) for one to arrive: Entries, Nothing when none came in
  // time, or Abandoned once the channel has been abandoned. Call it without
  // the interpreter lock when it may wait.
  Took take(std::vector<StreamEntry>& out, std::optional<std::chrono::milliseconds> limit);

  // The receiving side goes away; from any thread, any number of times.
  void abandon();
  bool abandoned() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelvo::python
