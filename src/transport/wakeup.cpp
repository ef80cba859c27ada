#include "transport/wakeup.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <type_traits>

#include "transport/caller_loop.hpp"
#include "transport/runtime.hpp"

namespace drelvo::transport {

struct Wakeup::Waiter {
  virtual ~Waiter() = default;
  virtual void complete(boost::system::error_code ec) = 0;
};

namespace {

// Resumes the waiting task through its own executor. From a runtime thread
// or a driven loop the resumption is deferred, so the thread that noticed
// the event runs the task next instead of waking another thread. A loop's
// own thread waiting in its reactor is woken by the post itself.
template <class Handler>
struct WaiterFor : Wakeup::Waiter {
  explicit WaiterFor(Handler h) : handler(std::move(h)) {}
  void complete(boost::system::error_code ec) override {
    auto ex = executor();
    auto run = [h = std::move(handler), ec]() mutable {
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec);
    };
    if (on_runtime_thread() || driving_loop() != nullptr) {
      asio::defer(ex, std::move(run));
    } else {
      asio::post(ex, std::move(run));
    }
  }
  // The runtime only for a handler with no executor of its own, so that a
  // wait driven by a caller's loop does not start the runtime's threads.
  auto executor() const {
    if constexpr (std::is_same_v<asio::associated_executor_t<Handler>, asio::system_executor>) {
      return runtime_executor();
    } else {
      return asio::get_associated_executor(handler);
    }
  }
  Handler handler;
};

}  // namespace

Wakeup::Wakeup(Made) {}
Wakeup::~Wakeup() = default;

WakeupPtr make_wakeup() { return std::make_shared<Wakeup>(Wakeup::Made{}); }

std::unique_ptr<Wakeup::Waiter> Wakeup::take() {
  std::lock_guard lock(mutex_);
  return std::move(waiter_);
}

void Wakeup::notify() {
  std::unique_lock lock(mutex_);
  if (!waiter_) {
    pending_ = true;
    return;
  }
  auto w = std::move(waiter_);
  lock.unlock();
  w->complete({});
}

asio::awaitable<void> Wakeup::wait() {
  // The owner keeps this object alive while it waits; only the cancellation
  // handler, which may outlive the wait, holds a weak reference.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [self = this](auto handler) {
        using H = decltype(handler);
        std::unique_lock lock(self->mutex_);
        if (self->pending_) {
          self->pending_ = false;
          lock.unlock();
          WaiterFor<H>(std::move(handler)).complete({});
          return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = self->weak_from_this()](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto owner = weak.lock()) {
              if (auto w = owner->take()) w->complete(asio::error::operation_aborted);
            }
          });
        }
        self->waiter_ = std::make_unique<WaiterFor<H>>(std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace drelvo::transport
