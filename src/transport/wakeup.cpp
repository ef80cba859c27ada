#include "transport/wakeup.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/runtime.hpp"

namespace drelvo::transport {

// A channel of one slot: a full slot is a pending notification.
struct Wakeup::Impl {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{runtime_executor(), 1};
};

Wakeup::Wakeup() : impl_(std::make_unique<Impl>()) {}
Wakeup::~Wakeup() = default;

void Wakeup::notify() { impl_->channel.try_send(boost::system::error_code{}); }

asio::awaitable<void> Wakeup::wait() { co_await impl_->channel.async_receive(asio::use_awaitable); }

}  // namespace drelvo::transport
