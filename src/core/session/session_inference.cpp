#include "core/session/session_inference.hpp"

#include <cstdlib>
#include <cstring>

#include "core/common/clock.hpp"
#include "core/common/shared_slot.hpp"
#include "core/json/json_equality.hpp"
#include "core/session/session_store.hpp"

namespace drelvo::core {
namespace {

SharedSlot<SessionInferer>& inferer_slot() {
  static auto* s = new SharedSlot<SessionInferer>();
  return *s;
}
// Built at load, before any thread can fork: a fork while another thread
// is inside the first construction would leave its guard held in the child.
[[maybe_unused]] SharedSlot<SessionInferer>& g_inferer_slot_built_at_load = inferer_slot();

bool is_prefix(const std::vector<LanguageModelPromptMessage>& prefix,
               const std::vector<LanguageModelPromptMessage>& messages) {
  if (prefix.size() > messages.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!prompt_messages_eq(prefix[i], messages[i])) return false;
  return true;
}

}  // namespace

bool prompt_messages_eq(const LanguageModelPromptMessage& a, const LanguageModelPromptMessage& b) {
  if (a.role != b.role || !content_parts_eq(a.content, b.content)) return false;
  if (a.provider_options.has_value() != b.provider_options.has_value()) return false;
  return !a.provider_options || json_values_eq(*a.provider_options, *b.provider_options);
}

void SessionInferer::remember(const std::vector<LanguageModelPromptMessage>& messages, const std::string& session_id) {
  if (history_.size() >= kHistory) history_.pop_back();
  history_.emplace_front(messages, session_id);
}

std::optional<ResolvedSession> SessionInferer::infer(const std::optional<std::string>& explicit_id,
                                                     const std::vector<LanguageModelPromptMessage>& messages) {
  std::lock_guard lock(mutex_);
  if (explicit_id) {
    remember(messages, *explicit_id);
    return ResolvedSession{*explicit_id, SessionSource::Explicit};
  }
  if (!enabled_) return std::nullopt;
  std::optional<std::string> id;
  for (const auto& [prefix, session] : history_) {
    if (is_prefix(prefix, messages)) {
      id = session;
      break;
    }
  }
  if (!id) id = "auto-call-" + std::to_string(unix_nanos_now()) + "-" + std::to_string(next_session_counter());
  remember(messages, *id);
  return ResolvedSession{*id, SessionSource::Inferred};
}

void install_session_inferer(bool enabled) { inferer_slot().exchange(std::make_shared<SessionInferer>(enabled)).reset(); }

std::shared_ptr<SessionInferer> current_session_inferer() { return inferer_slot().get(); }

std::optional<ResolvedSession> resolve_session_id(const std::optional<std::string>& explicit_id,
                                                  const std::vector<LanguageModelPromptMessage>& messages) {
  // A static's guard rather than std::call_once, which reaches thread-local
  // state on every call.
  [[maybe_unused]] static const bool env_checked = [] {
    const char* v = std::getenv("DRELVO_SESSION_INFER");
    if (v && std::strcmp(v, "1") == 0) inferer_slot().fill_if_empty([] { return std::make_shared<SessionInferer>(true); });
    return true;
  }();
  if (auto inferer = current_session_inferer()) return inferer->infer(explicit_id, messages);
  if (explicit_id) return ResolvedSession{*explicit_id, SessionSource::Explicit};
  return std::nullopt;
}

}  // namespace drelvo::core
