#include "transport/byte_stream.hpp"

namespace drelvo::transport {

std::optional<ByteStreamItem> ResponseByteStream::poll_next(const WakeupPtr& wakeup) {
  if (finished_ || !source_) return ByteStreamItem{StreamEnd{}};
  auto item = source_->poll_next(wakeup);
  if (item && !std::holds_alternative<std::string>(*item)) finished_ = true;
  return item;
}

boost::asio::awaitable<ByteStreamItem> ResponseByteStream::next() {
  if (!wakeup_) wakeup_ = make_wakeup();
  for (;;) {
    if (auto item = poll_next(wakeup_)) co_return std::move(*item);
    co_await wakeup_->wait();
  }
}

}  // namespace drelvo::transport
