// A process-wide slot holding one shared object or none: read by copying
// the shared pointer, replaced by exchanging it. Its lock is held only for
// that, and stays usable in the child of a fork.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "core/common/fork_safe_mutex.hpp"

namespace drelvo::core {

template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> get() {
    // Most slots stay empty: no lock for them. A filling that races with
    // this read may or may not be seen, as with the lock.
    if (!filled_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Gives the old content back, to be released by the caller after the
  // lock: releasing may take long (a recorder finishing its writing).
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    filled_.store(value_ != nullptr, std::memory_order_release);
    return value;
  }

  // Fills an empty slot with what `make` gives; false when it was not empty.
  template <class Make>
  bool fill_if_empty(Make&& make) {
    std::shared_ptr<T> made = std::forward<Make>(make)();
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(made);
    filled_.store(value_ != nullptr, std::memory_order_release);
    return true;
  }

 private:
  ForkSafeMutex mutex_;
  std::shared_ptr<T> value_;
  std::atomic<bool> filled_{false};  // value_ is not null; written under the lock
};

}  // namespace drelvo::core
