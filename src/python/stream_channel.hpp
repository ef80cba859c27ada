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
// A receiver that goes away abandons the channel: buffered entries are
// dropped, a waiting send is released, and every send reports it gone.
// Until the producer says its stream is open, abandoning also tells the
// receiver to abort the producer's work: nothing else would stop it before
// its first send (a mixture's reference calls, the retries of an opening).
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

  // Appends every buffered entry to `out`, first waiting up to `limit` (no
  // limit when none) for one to arrive. False when none came in time. Call
  // it without the interpreter lock when it may wait.
  bool take(std::vector<StreamEntry>& out, std::optional<std::chrono::milliseconds> limit);

  // The producer's stream is open; from now on its next send notices a
  // receiver that went away.
  void opened();

  // The receiving side goes away. True while the producer is still opening
  // its stream: the receiver should then cancel it.
  bool abandon();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelvo::python
