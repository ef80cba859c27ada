// Session inference: an explicit session id wins; otherwise a conversation
// that grows from call to call (the earlier prompt is a prefix of the later)
// stays in one session, and a new conversation gets an "auto-" id.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/fork_safe_mutex.hpp"
#include "core/model/prompt.hpp"
#include "core/session/session_views.hpp"

namespace drelvo::core {

struct ResolvedSession {
  std::string session_id;
  SessionSource source = SessionSource::Explicit;
};

class SessionInferer {
 public:
  static constexpr std::size_t kHistory = 64;
  explicit SessionInferer(bool enabled) : enabled_(enabled) {}

  std::optional<ResolvedSession> infer(const std::optional<std::string>& explicit_id,
                                       const std::vector<LanguageModelPromptMessage>& messages);

 private:
  void remember(const std::vector<LanguageModelPromptMessage>& messages, const std::string& session_id);

  ForkSafeMutex mutex_;
  bool enabled_;
  std::deque<std::pair<std::vector<LanguageModelPromptMessage>, std::string>> history_;  // newest first
};

void install_session_inferer(bool enabled);
std::shared_ptr<SessionInferer> current_session_inferer();

// What the pipeline calls for every call; on the first call of the process
// DRELVO_SESSION_INFER=1 installs an enabled inferer when none is installed.
std::optional<ResolvedSession> resolve_session_id(const std::optional<std::string>& explicit_id,
                                                  const std::vector<LanguageModelPromptMessage>& messages);

bool prompt_messages_eq(const LanguageModelPromptMessage& a, const LanguageModelPromptMessage& b);

}  // namespace drelvo::core
