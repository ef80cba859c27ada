// A process-wide slot holding one shared object or none: read by copying
// the shared pointer, replaced by exchanging it. Its lock is held only for
// that, and stays usable in the child of a fork.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "core/common/fork_safe_mutex.hpp"

namespace drelvo::core {

template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Gives the old content back, to be released by the caller after the
  // lock: releasing may take long (a recorder finishing its writing).
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

  // Fills an empty slot with what `make` gives; false when it was not empty.
  template <class Make>
  bool fill_if_empty(Make&& make) {
    std::shared_ptr<T> made = std::forward<Make>(make)();
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(made);
    return true;
  }

 private:
  ForkSafeMutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace drelvo::core
