#include "python/session_channel.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/wait_support.hpp"

namespace drelvo::python {

namespace asio = boost::asio;

// The receiver never waits inside the Asio channel: it takes what is
// buffered and otherwise waits on `arrived`, which every put and `finish`
// notify; a single sender waits for room the same way on `room`. These
// waits end cleanly on a deadline, a cancellation signal or the
// cancellation of the waiting task.
template <class T>
struct SessionChannel<T>::Impl {
  Impl(asio::any_io_executor executor, std::size_t capacity) : channel(std::move(executor), capacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel;
  transport::WakeupPtr arrived = transport::make_wakeup();
  transport::WakeupPtr room = transport::make_wakeup();
};

template <class T>
SessionChannel<T>::SessionChannel(asio::any_io_executor executor, std::size_t capacity)
    : impl_(std::make_unique<Impl>(std::move(executor), capacity)) {}

template <class T>
SessionChannel<T>::~SessionChannel() = default;

template <class T>
typename SessionChannel<T>::Put SessionChannel<T>::try_send(T& item) {
  if (abandoned_) return Put::Gone;
  // A refused send leaves its argument alone.
  if (!impl_->channel.try_send(boost::system::error_code{}, std::move(item))) return Put::Full;
  impl_->arrived->notify();
  return abandoned_ ? Put::Gone : Put::Done;
}

template <class T>
asio::awaitable<bool> SessionChannel<T>::send(T item) {
  if (abandoned_) co_return false;
  co_await impl_->channel.async_send(boost::system::error_code{}, std::move(item), asio::use_awaitable);
  impl_->arrived->notify();
  // A send released by the drain of an abandoning receiver ends up here
  // with success: the receiver is gone all the same.
  co_return !abandoned_;
}

template <class T>
asio::awaitable<bool> SessionChannel<T>::send_unless_cancelled(T item, core::CancelSignal signal) {
  Put put = Put::Full;
  const auto end = co_await transport::wait_until_ready(impl_->room, signal, std::nullopt, [&] {
    put = try_send(item);
    return put != Put::Full;
  });
  co_return end == transport::WaitEnd::Ready && put == Put::Done;
}

template <class T>
void SessionChannel<T>::finish() {
  finished_ = true;
  impl_->arrived->notify();
}

template <class T>
typename SessionChannel<T>::Take SessionChannel<T>::try_receive(std::optional<T>& out) {
  if (ended_ || abandoned_) return Take::End;
  // The flag is read before the buffer, so an item put before `finish` is
  // never taken for the end.
  const bool finished = finished_;
  impl_->channel.try_receive([&](boost::system::error_code, T item) { out = std::move(item); });
  if (out) {
    impl_->room->notify();
    return Take::Item;
  }
  if (!finished) return Take::Empty;
  ended_ = true;
  return Take::End;
}

template <class T>
asio::awaitable<typename SessionChannel<T>::Take> SessionChannel<T>::receive_until(
    std::optional<std::chrono::steady_clock::time_point> deadline, std::optional<T>& out,
    const std::optional<core::CancelSignal>& stop) {
  Take take = Take::Empty;
  co_await transport::wait_until_ready(impl_->arrived, stop, deadline, [&] {
    take = try_receive(out);
    return take != Take::Empty;
  });
  co_return take;
}

template <class T>
asio::awaitable<std::optional<T>> SessionChannel<T>::receive() {
  std::optional<T> out;
  co_await receive_until(std::nullopt, out);
  co_return out;
}

template <class T>
void SessionChannel<T>::abandon() {
  // After the flag is set each sender starts at most one more send, which
  // finds room once the buffer is drained; so no send waits for ever.
  abandoned_ = true;
  bool got = true;
  while (got) {
    got = false;
    impl_->channel.try_receive([&](boost::system::error_code, T) { got = true; });
  }
  impl_->room->notify();
  impl_->arrived->notify();
}

template class SessionChannel<AudioChunk>;
template class SessionChannel<SessionPartEntry>;

}  // namespace drelvo::python
