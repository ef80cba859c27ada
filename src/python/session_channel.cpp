#include "python/session_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace drelvo::python {

namespace asio = boost::asio;

// An empty optional is the end marker.
template <class T>
struct SessionChannel<T>::Impl {
  Impl(asio::any_io_executor executor, std::size_t capacity) : channel(std::move(executor), capacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)> channel;
};

template <class T>
SessionChannel<T>::SessionChannel(asio::any_io_executor executor, std::size_t capacity)
    : impl_(std::make_unique<Impl>(std::move(executor), capacity)) {}

template <class T>
SessionChannel<T>::~SessionChannel() = default;

template <class T>
typename SessionChannel<T>::Put SessionChannel<T>::try_send(T& item) {
  if (abandoned_) return Put::Gone;
  std::optional<T> boxed(std::move(item));
  if (!impl_->channel.try_send(boost::system::error_code{}, std::move(boxed))) {
    item = std::move(*boxed);  // a refused send leaves its argument alone
    return Put::Full;
  }
  return abandoned_ ? Put::Gone : Put::Done;
}

template <class T>
asio::awaitable<bool> SessionChannel<T>::send(T item) {
  if (abandoned_) co_return false;
  co_await impl_->channel.async_send(boost::system::error_code{}, std::optional<T>(std::move(item)),
                                     asio::use_awaitable);
  // A send released by the drain of an abandoning receiver ends up here
  // with success: the receiver is gone all the same.
  co_return !abandoned_;
}

template <class T>
void SessionChannel<T>::finish() {
  // The flag first: a receiver that finds the buffer empty afterwards sees
  // it, and one already waiting gets the marker, for which there is room.
  finished_ = true;
  impl_->channel.try_send(boost::system::error_code{}, std::optional<T>());
}

template <class T>
typename SessionChannel<T>::Take SessionChannel<T>::try_receive(std::optional<T>& out) {
  if (ended_) return Take::End;
  bool got = false;
  impl_->channel.try_receive([&](boost::system::error_code, std::optional<T> item) {
    got = true;
    out = std::move(item);
  });
  if (got) {
    if (out) return Take::Item;
  } else if (!finished_) {
    return Take::Empty;
  } else {
    // Finished while the buffer was full: the marker never went in.
    impl_->channel.try_receive([&](boost::system::error_code, std::optional<T> item) { out = std::move(item); });
    if (out) return Take::Item;
  }
  ended_ = true;
  return Take::End;
}

template <class T>
asio::awaitable<std::optional<T>> SessionChannel<T>::receive() {
  for (;;) {
    std::optional<T> out;
    switch (try_receive(out)) {
      case Take::Item:
        co_return out;
      case Take::End:
        co_return std::nullopt;
      case Take::Empty:
        break;
    }
    out = co_await impl_->channel.async_receive(asio::use_awaitable);
    if (out) co_return out;
    ended_ = true;
    co_return std::nullopt;
  }
}

template <class T>
void SessionChannel<T>::abandon() {
  // After the flag is set each sender starts at most one more send, which
  // finds room once the buffer is drained; so no send waits for ever.
  abandoned_ = true;
  bool got = true;
  while (got) {
    got = false;
    impl_->channel.try_receive([&](boost::system::error_code, std::optional<T>) { got = true; });
  }
}

template class SessionChannel<AudioChunk>;
template class SessionChannel<SessionPartEntry>;

}  // namespace drelvo::python
