#include "core/common/fork_safe_mutex.hpp"

#include <pthread.h>

#include <new>
#include <type_traits>

namespace drelvo::core {

// The live mutexes, and the lock that guards the list. Constant-initialised
// rather than a lazily built static: a fork while another thread was inside
// the first construction would leave that static's guard held in the child.
struct ForkSafeMutexList {
  std::mutex lock;
  ForkSafeMutex* head = nullptr;

  static ForkSafeMutexList& get();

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

namespace {

// Never destroyed (nothing to destroy): mutexes of static objects may
// outlive any other static.
constinit ForkSafeMutexList g_list;
static_assert(std::is_trivially_destructible_v<ForkSafeMutexList>);

// At load, before any thread of ours can fork.
[[maybe_unused]] const bool g_handlers_installed = [] {
  pthread_atfork(&ForkSafeMutexList::before_fork, &ForkSafeMutexList::after_fork_in_parent,
                 &ForkSafeMutexList::after_fork_in_child);
  return true;
}();

}  // namespace

ForkSafeMutexList& ForkSafeMutexList::get() { return g_list; }

std::unique_lock<std::mutex> hold_fork_safe_mutex_list() { return std::unique_lock(ForkSafeMutexList::get().lock); }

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
