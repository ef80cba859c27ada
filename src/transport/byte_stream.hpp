// ResponseByteStream: an owned pull stream of byte chunks, the body of a
// streamed response. Each layer of it (body reader, observer, deadlines)
// implements ByteSource; the outermost stream is what providers read, one
// item at a time, from one task at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/model/core_error.hpp"
#include "transport/wakeup.hpp"

namespace drelvo::transport {

struct StreamEnd {
  bool operator==(const StreamEnd&) const = default;
};

// A chunk of the body as the HTTP client delivered it, an error, or the end.
using ByteStreamItem = std::variant<std::string, core::CoreError, StreamEnd>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next item, or nothing when none is ready; then `wakeup` is notified
  // once one may be.
  virtual std::optional<ByteStreamItem> poll_next(const WakeupPtr& wakeup) = 0;
  // The reader has met its protocol's end marker ("data: [DONE]"): the
  // response is complete even if the reader now drops the rest unread.
  virtual void end_of_message() {}
};

class ResponseByteStream {
 public:
  ResponseByteStream() = default;
  explicit ResponseByteStream(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
  ResponseByteStream(ResponseByteStream&&) noexcept = default;
  ResponseByteStream& operator=(ResponseByteStream&&) noexcept = default;

  // After an error or the end, only the end.
  std::optional<ByteStreamItem> poll_next(const WakeupPtr& wakeup);
  boost::asio::awaitable<ByteStreamItem> next();

  // Nothing is known about the length.
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const { return {0, std::nullopt}; }

  bool valid() const { return source_ != nullptr; }
  void end_of_message() {
    if (source_) source_->end_of_message();
  }

 private:
  std::unique_ptr<ByteSource> source_;
  WakeupPtr wakeup_;
  bool finished_ = false;
};

}  // namespace drelvo::transport
