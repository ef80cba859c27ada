// The session store's views for Python: the calls of one session and the
// list of known sessions with where each session id came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelvo::core {

enum class SessionSource : std::uint8_t {
  Explicit,  // the caller gave the session id
  Inferred,  // the session inferer assigned it
};

std::string_view session_source_name(SessionSource s);

struct SessionCall {
  std::string call_id;
  std::uint32_t step = 0;
  std::string recorded_at;
};

struct SessionView {
  std::string session_id;
  SessionSource source = SessionSource::Explicit;
  std::vector<SessionCall> calls;
};

std::string serialize_session_calls(const std::vector<SessionCall>& calls);
std::string serialize_session_views(const std::vector<SessionView>& views);

}  // namespace drelvo::core
