#include "python/stream_channel.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace drelvo::python {

namespace asio = boost::asio;

namespace {

// A suspended send: the coroutine's handler and the executor it resumes on.
// Only the pointer moves: the handler is made once and called once.
struct Waiter {
  asio::any_io_executor executor;
  asio::any_completion_handler<void()> handler;
};
using RoomHandler = std::unique_ptr<Waiter>;

void resume(RoomHandler waiter) {
  if (!waiter) return;
  asio::any_io_executor executor = waiter->executor;
  asio::post(executor, [w = std::move(waiter)]() mutable { std::move(w->handler)(); });
}

std::size_t size_of(const StreamEntry& entry) {
  const auto* text = std::get_if<std::string>(&entry);
  return text != nullptr ? text->size() : 0;
}

}  // namespace

struct StreamChannel::Impl {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<StreamEntry> entries;
  std::size_t bytes = 0;
  bool receiver_waits = false;
  bool abandoned = false;
  // The producer's wait for room, resumed when the receiver empties the
  // buffer or goes away.
  RoomHandler room;

  bool full() const { return entries.size() >= kMaxEntries || bytes >= kMaxBytes; }
};

StreamChannel::StreamChannel() : impl_(std::make_unique<Impl>()) {}

StreamChannel::~StreamChannel() = default;

asio::awaitable<bool> StreamChannel::send(StreamEntry entry) {
  Impl& m = *impl_;
  for (;;) {
    {
      std::unique_lock lock(m.mutex);
      if (m.abandoned) co_return false;
      if (!m.full()) {
        m.bytes += size_of(entry);
        m.entries.push_back(std::move(entry));
        const bool wake = m.receiver_waits;
        lock.unlock();
        if (wake) m.ready.notify_one();
        co_return true;
      }
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&m](auto handler) {
          asio::any_io_executor executor = asio::get_associated_executor(handler);
          auto waiter = std::make_unique<Waiter>(Waiter{std::move(executor), std::move(handler)});
          std::unique_lock lock(m.mutex);
          if (m.abandoned || !m.full()) {
            lock.unlock();
            resume(std::move(waiter));
            return;
          }
          m.room = std::move(waiter);
        },
        asio::use_awaitable);
  }
}

StreamChannel::Took StreamChannel::take(std::vector<StreamEntry>& out, std::optional<std::chrono::milliseconds> limit) {
  Impl& m = *impl_;
  RoomHandler room;
  {
    std::unique_lock lock(m.mutex);
    if (m.entries.empty() && !m.abandoned && limit != std::chrono::milliseconds::zero()) {
      m.receiver_waits = true;
      auto arrived = [&m] { return !m.entries.empty() || m.abandoned; };
      if (limit) {
        m.ready.wait_for(lock, *limit, arrived);
      } else {
        m.ready.wait(lock, arrived);
      }
      m.receiver_waits = false;
    }
    if (m.abandoned) return Took::Abandoned;
    if (m.entries.empty()) return Took::Nothing;
    if (out.empty()) {
      // The two vectors trade places, so neither side allocates once both
      // have grown.
      std::swap(out, m.entries);
    } else {
      out.insert(out.end(), std::make_move_iterator(m.entries.begin()), std::make_move_iterator(m.entries.end()));
    }
    m.entries.clear();
    m.bytes = 0;
    room = std::move(m.room);
  }
  resume(std::move(room));
  return Took::Entries;
}

void StreamChannel::abandon() {
  Impl& m = *impl_;
  std::vector<StreamEntry> dropped;
  RoomHandler room;
  {
    std::lock_guard lock(m.mutex);
    m.abandoned = true;
    std::swap(dropped, m.entries);
    m.bytes = 0;
    room = std::move(m.room);
  }
  m.ready.notify_all();
  resume(std::move(room));
}

bool StreamChannel::abandoned() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->abandoned;
}

}  // namespace drelvo::python
