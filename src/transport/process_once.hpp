// ProcessOnce: an object built on first use and kept until the process
// ends, never destroyed. In the child of a fork it is forgotten instead:
// leaked as it is, since the threads and locks it relies on did not come
// along, and the next use in the child builds a fresh one. The parent keeps
// its own.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

namespace drelvo::transport {

class ForgottenInForkChild {
 public:
  constexpr ForgottenInForkChild() = default;
  ForgottenInForkChild(const ForgottenInForkChild&) = delete;
  ForgottenInForkChild& operator=(const ForgottenInForkChild&) = delete;

  // Runs in the child right after a fork, while it has one thread.
  virtual void forget_in_child() noexcept = 0;

 protected:
  ~ForgottenInForkChild() = default;
  // Puts this object on the list the child walks; once per object.
  void enlist();
};

template <class T>
class ProcessOnce final : public ForgottenInForkChild {
 public:
  constexpr ProcessOnce() = default;

  // The object, built by `build()` (a new T) on first use. What `build`
  // throws goes to the caller, and the next use tries again.
  template <class Build>
  T& get(Build&& build) {
    if (T* built = value_.load(std::memory_order_acquire)) return *built;
    std::lock_guard lock(mutex_);
    if (T* built = value_.load(std::memory_order_relaxed)) return *built;
    if (!enlisted_) {
      enlisted_ = true;
      enlist();
    }
    T* built = build();
    value_.store(built, std::memory_order_release);
    return *built;
  }

  void forget_in_child() noexcept override {
    value_.store(nullptr, std::memory_order_relaxed);
    // Another thread may have held the lock at the fork; in the child it
    // would stay held for ever.
    new (&mutex_) std::mutex();
  }

 private:
  std::atomic<T*> value_{nullptr};
  std::mutex mutex_;
  bool enlisted_ = false;
};

}  // namespace drelvo::transport
