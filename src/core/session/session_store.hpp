// The session store: groups calls into sessions with step numbers, bounded
// to 256 sessions (least recently used evicted) of 64 calls each.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/fork_safe_mutex.hpp"
#include "core/session/session_views.hpp"

namespace drelvo::core {

class SessionStore {
 public:
  static constexpr std::size_t kMaxSessions = 256;
  static constexpr std::size_t kMaxCalls = 64;

  // Records one call and gives a copy of what was stored; without a call id
  // the store makes one.
  SessionCall record_call(const std::string& session_id, const std::optional<std::string>& call_id,
                          SessionSource source);
  // The session's calls, oldest first; a query counts as a use.
  std::vector<SessionCall> calls(const std::string& session_id);
  std::vector<SessionView> list();

 private:
  struct Entry {
    std::deque<SessionCall> calls;
    std::uint64_t next_step = 0;
    SessionSource source = SessionSource::Explicit;
    std::list<std::string>::iterator lru;
  };
  void touch(Entry& e);

  ForkSafeMutex mutex_;
  std::list<std::string> lru_;  // least recently used first
  std::unordered_map<std::string, Entry> sessions_;
};

void install_session_store(std::shared_ptr<SessionStore> store);
std::shared_ptr<SessionStore> current_session_store();
std::vector<SessionCall> session_calls_global(const std::string& session_id);
std::vector<SessionView> list_sessions_global();

// The counter shared by the store's own call ids and inferred session ids.
std::uint64_t next_session_counter();

}  // namespace drelvo::core
