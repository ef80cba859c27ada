#include "core/common/fork_safe_mutex.hpp"

#include <pthread.h>

#include <new>

namespace drelvo::core {

// The live mutexes, and the lock that guards the list; never destroyed, as
// mutexes of static objects may outlive any other static.
struct ForkSafeMutexList {
  std::mutex lock;
  ForkSafeMutex* head = nullptr;

  static ForkSafeMutexList& get() {
    static auto* list = [] {
      auto* made = new ForkSafeMutexList();
      pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
      return made;
    }();
    return *list;
  }

  static void before_fork() {
    ForkSafeMutexList& l = get();
    l.lock.lock();
    for (ForkSafeMutex* m = l.head; m != nullptr; m = m->next_) m->mutex_.lock();
  }

  static void after_fork_in_parent() {
    ForkSafeMutexList& l = get();
    for (ForkSafeMutex* m = l.head; m != nullptr; m = m->next_) m->mutex_.unlock();
    l.lock.unlock();
  }

  // The child's only thread has another id than the one that locked them:
  // fresh mutexes rather than an unlock.
  static void after_fork_in_child() {
    ForkSafeMutexList& l = get();
    for (ForkSafeMutex* m = l.head; m != nullptr; m = m->next_) new (&m->mutex_) std::mutex();
    new (&l.lock) std::mutex();
  }
};

ForkSafeMutex::ForkSafeMutex() {
  ForkSafeMutexList& l = ForkSafeMutexList::get();
  std::lock_guard guard(l.lock);
  next_ = l.head;
  if (next_ != nullptr) next_->prev_ = this;
  l.head = this;
}

ForkSafeMutex::~ForkSafeMutex() {
  ForkSafeMutexList& l = ForkSafeMutexList::get();
  std::lock_guard guard(l.lock);
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    l.head = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
}

}  // namespace drelvo::core
