#include "transport/process_once.hpp"

#include <pthread.h>

#include <array>
#include <cstdlib>

namespace drelvo::transport {
namespace {

// A fixed table: the fork handler must not take locks or allocate.
constexpr std::size_t kMaxEntries = 16;
std::array<std::atomic<ForgottenInForkChild*>, kMaxEntries> g_entries{};
std::atomic<std::size_t> g_count{0};

void forget_all_in_child() {
  const std::size_t n = g_count.load();
  for (std::size_t i = 0; i < n && i < kMaxEntries; ++i) {
    if (ForgottenInForkChild* e = g_entries[i].load()) e->forget_in_child();
  }
}

// At load, before any thread can fork: no lazily built static of ours may
// be caught half-built by a fork.
[[maybe_unused]] const bool g_handler_installed = [] {
  pthread_atfork(nullptr, nullptr, &forget_all_in_child);
  return true;
}();

}  // namespace

void ForgottenInForkChild::enlist() {
  const std::size_t i = g_count.fetch_add(1);
  // The table holds every ProcessOnce of the program; outgrowing it is a
  // programming error.
  if (i >= kMaxEntries) std::abort();
  g_entries[i].store(this);
}

}  // namespace drelvo::transport
