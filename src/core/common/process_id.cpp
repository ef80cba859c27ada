#include "core/common/process_id.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace drelvo::core {
namespace {

std::atomic<int> g_pid{0};

}  // namespace

int current_process_id() {
  static const bool handler_installed = [] {
    g_pid.store(::getpid(), std::memory_order_relaxed);
    pthread_atfork(nullptr, nullptr, [] { g_pid.store(::getpid(), std::memory_order_relaxed); });
    return true;
  }();
  (void)handler_installed;
  return g_pid.load(std::memory_order_relaxed);
}

}  // namespace drelvo::core
