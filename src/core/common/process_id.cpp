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
  // A caller during the program's own start, before this file's set-up.
  if (g_pid.load(std::memory_order_relaxed) == 0) return ::getpid();
  return g_pid.load(std::memory_order_relaxed);
}

}  // namespace drelvo::core
