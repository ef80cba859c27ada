#include "core/session/session_views.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

namespace {

constexpr std::string_view kSessionSourceNames[] = {"Explicit", "Inferred"};

void serialize_session_call(JsonWriter& w, const SessionCall& c) {
  w.begin_object().member("call_id", c.call_id).member("step", c.step).member("recorded_at", c.recorded_at).end_object();
}

void serialize_session_view(JsonWriter& w, const SessionView& v) {
  w.begin_object().member("session_id", v.session_id).member("source", session_source_name(v.source));
  w.key("calls").begin_array();
  for (const auto& c : v.calls) serialize_session_call(w, c);
  w.end_array().end_object();
}

}  // namespace

std::string_view session_source_name(SessionSource s) { return kSessionSourceNames[static_cast<std::size_t>(s)]; }

std::string serialize_session_calls(const std::vector<SessionCall>& calls) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& c : calls) serialize_session_call(w, c);
  w.end_array();
  return out;
}

std::string serialize_session_views(const std::vector<SessionView>& views) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& v : views) serialize_session_view(w, v);
  w.end_array();
  return out;
}

}  // namespace drelvo::core
