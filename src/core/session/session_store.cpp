#include "core/session/session_store.hpp"

#include <atomic>
#include <limits>

#include "core/common/clock.hpp"
#include "core/common/shared_slot.hpp"

namespace drelvo::core {
namespace {

std::atomic<std::uint64_t> g_counter{0};

SharedSlot<SessionStore>& store_slot() {
  static auto* s = new SharedSlot<SessionStore>();
  return *s;
}
// Built at load, before any thread can fork: a fork while another thread
// is inside the first construction would leave its guard held in the child.
[[maybe_unused]] SharedSlot<SessionStore>& g_store_slot_built_at_load = store_slot();

}  // namespace

std::uint64_t next_session_counter() { return g_counter.fetch_add(1); }

void SessionStore::touch(Entry& e) { lru_.splice(lru_.end(), lru_, e.lru); }

SessionCall SessionStore::record_call(const std::string& session_id, const std::optional<std::string>& call_id,
                                      SessionSource source) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it != sessions_.end()) {
    touch(it->second);
  } else {
    if (sessions_.size() >= kMaxSessions) {
      sessions_.erase(lru_.front());
      lru_.pop_front();
    }
    lru_.push_back(session_id);
    it = sessions_.emplace(session_id, Entry{}).first;
    it->second.source = source;
    it->second.lru = std::prev(lru_.end());
  }
  Entry& e = it->second;
  SessionCall call;
  call.step = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(e.next_step, std::numeric_limits<std::uint32_t>::max()));
  if (e.next_step < std::numeric_limits<std::uint64_t>::max()) ++e.next_step;
  call.call_id = call_id ? *call_id
                         : "call-" + std::to_string(unix_nanos_now()) + "-" + std::to_string(next_session_counter());
  call.recorded_at = utc_millis_timestamp_now();
  if (e.calls.size() >= kMaxCalls) e.calls.pop_front();
  e.calls.push_back(call);
  return call;
}

std::vector<SessionCall> SessionStore::calls(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return {};
  touch(it->second);
  return {it->second.calls.begin(), it->second.calls.end()};
}

std::vector<SessionView> SessionStore::list() {
  std::lock_guard lock(mutex_);
  std::vector<SessionView> out;
  out.reserve(sessions_.size());
  for (const auto& [id, e] : sessions_) out.push_back(SessionView{id, e.source, {e.calls.begin(), e.calls.end()}});
  return out;
}

void install_session_store(std::shared_ptr<SessionStore> store) { store_slot().exchange(std::move(store)).reset(); }

std::shared_ptr<SessionStore> current_session_store() { return store_slot().get(); }

std::vector<SessionCall> session_calls_global(const std::string& session_id) {
  auto store = current_session_store();
  return store ? store->calls(session_id) : std::vector<SessionCall>{};
}

std::vector<SessionView> list_sessions_global() {
  auto store = current_session_store();
  return store ? store->list() : std::vector<SessionView>{};
}

}  // namespace drelvo::core
