#include "core/recording/recorder_slot.hpp"

#include <atomic>

#include "core/common/clock.hpp"
#include "core/common/shared_slot.hpp"

namespace drelvo::core {
namespace {

SharedSlot<Recorder>& recorder_slot() {
  static auto* s = new SharedSlot<Recorder>();
  return *s;
}
// Built at load, before any thread can fork: a fork while another thread
// is inside the first construction would leave its guard held in the child.
[[maybe_unused]] SharedSlot<Recorder>& g_recorder_slot_built_at_load = recorder_slot();
std::atomic<std::uint64_t> g_call_counter{0};

}  // namespace

void install_recorder(std::shared_ptr<Recorder> recorder) {
  // Released after the slot's lock: a JSON Lines recorder finishes its
  // writing first, and calls starting meanwhile already see the new one.
  recorder_slot().exchange(std::move(recorder)).reset();
}

std::shared_ptr<Recorder> current_recorder() { return recorder_slot().get(); }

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
