// A mutex that stays usable in the child of a fork. Every live one is taken
// by the forking thread just before the fork and given back just after it,
// in the parent and in the child; so a child forked while another thread
// held one finds it free, and the data it guards whole rather than half
// changed. A thread holding one must not wait for anything else (another
// such mutex, the interpreter lock, I/O), nor make or destroy one.
#pragma once

#include <mutex>

namespace drelvo::core {

class ForkSafeMutex {
 public:
  ForkSafeMutex();
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  friend struct ForkSafeMutexList;
  std::mutex mutex_;
  ForkSafeMutex* prev_ = nullptr;
  ForkSafeMutex* next_ = nullptr;
};

// What the fork handler holds while a fork is under way, short of the
// mutexes themselves: the lock every new ForkSafeMutex takes. Tests hold it
// to open that window without forking.
std::unique_lock<std::mutex> hold_fork_safe_mutex_list();

}  // namespace drelvo::core
