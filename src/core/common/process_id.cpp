#include "core/common/process_id.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace drelvo::core {
namespace {

std::atomic<int> g_pid{0};

// At load, before any thread can fork.
[[maybe_unused]] const bool g_handler_installed = [] {
  g_pid.store(::getpid(), std::memory_order_relaxed);
  pthread_atfork(nullptr, nullptr, [] { g_pid.store(::getpid(), std::memory_order_relaxed); });
  return true;
}();

}  // namespace

int current_process_id() {
  const int pid = g_pid.load(std::memory_order_relaxed);
  // Zero only for a caller during the program's own start, before the set-up
  // above has run.
  return pid != 0 ? pid : ::getpid();
}

}  // namespace drelvo::core
