#include "core/recording/recorder_slot.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/common/clock.hpp"

namespace drelvo::core {
namespace {

std::shared_mutex& slot_lock() {
  static auto* m = new std::shared_mutex();
  return *m;
}
std::shared_ptr<Recorder>& slot() {
  static auto* s = new std::shared_ptr<Recorder>();
  return *s;
}
std::atomic<std::uint64_t> g_call_counter{0};

}  // namespace

void install_recorder(std::shared_ptr<Recorder> recorder) {
  std::unique_lock lock(slot_lock());
  // The old recorder is released under the lock, so that a JSON Lines
  // recorder has finished writing before anyone sees the new one.
  slot() = std::move(recorder);
}

std::shared_ptr<Recorder> current_recorder() {
  std::shared_lock lock(slot_lock());
  return slot();
}

std::string new_call_id() {
  const std::uint64_t n = g_call_counter.fetch_add(1);
  return "call-" + std::to_string(unix_nanos_now()) + "-" + std::to_string(n);
}

ProviderRecord new_provider_record(std::string provider, std::string model_id) {
  ProviderRecord r;
  r.provider = std::move(provider);
  r.model_id = std::move(model_id);
  return r;
}

}  // namespace drelvo::core
