// A byte source that hands out prepared items, optionally reporting "not
// ready" before each one, for testing the readers of response streams.
#pragma once

#include <deque>
#include <memory>
#include <utility>

#include "transport/byte_stream.hpp"

namespace drelvo::test {

class MemoryByteSource : public transport::ByteSource {
 public:
  explicit MemoryByteSource(std::deque<transport::ByteStreamItem> items, bool stall_first = false)
      : items_(std::move(items)), stall_(stall_first) {}

  std::optional<transport::ByteStreamItem> poll_next(const transport::WakeupPtr& wakeup) override {
    ++polls;
    if (stall_) {
      stall_ = false;
      wakeup->notify();
      return std::nullopt;
    }
    if (items_.empty()) return transport::ByteStreamItem{transport::StreamEnd{}};
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  int polls = 0;

 private:
  std::deque<transport::ByteStreamItem> items_;
  bool stall_;
};

inline transport::ResponseByteStream memory_stream(std::deque<transport::ByteStreamItem> items) {
  return transport::ResponseByteStream(std::make_unique<MemoryByteSource>(std::move(items)));
}

}  // namespace drelvo::test
