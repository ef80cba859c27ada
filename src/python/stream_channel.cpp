#include "python/stream_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tuple>

namespace drelvo::python {

namespace asio = boost::asio;

struct StreamChannel::Impl {
  explicit Impl(asio::any_io_executor executor) : channel(std::move(executor), kCapacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, StreamEntry)> channel;
};

StreamChannel::StreamChannel(asio::any_io_executor executor) : impl_(std::make_unique<Impl>(std::move(executor))) {}

StreamChannel::~StreamChannel() = default;

asio::awaitable<bool> StreamChannel::send(StreamEntry entry) {
  if (abandoned_) co_return false;
  const auto [ec] = co_await impl_->channel.async_send(boost::system::error_code{}, std::move(entry),
                                                       asio::as_tuple(asio::use_awaitable));
  // A send released by the drain of an abandoning receiver ends up here
  // with success: the receiver is gone all the same.
  co_return !ec && !abandoned_;
}

std::optional<StreamEntry> StreamChannel::try_receive() {
  std::optional<StreamEntry> out;
  impl_->channel.try_receive([&out](boost::system::error_code ec, StreamEntry entry) {
    out = ec ? StreamEntry{StreamEnd{}} : std::move(entry);
  });
  return out;
}

asio::awaitable<StreamEntry> StreamChannel::receive() {
  auto [ec, entry] = co_await impl_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return StreamEnd{};
  co_return std::move(entry);
}

void StreamChannel::abandon() {
  // After the flag is set the producer starts at most one more send, which
  // finds room once the channel is drained; so the drain ends, and no send
  // waits for ever.
  abandoned_ = true;
  while (try_receive()) {
  }
}

void StreamChannel::cancel_waits() { impl_->channel.cancel(); }

}  // namespace drelvo::python
