#include "core/recording/recording.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/prompt.hpp"
#include "core/json/keyed_choice.hpp"
#include "core/json/json_reader.hpp"
#include "core/redaction/credential_matcher.hpp"

namespace drelvo::core {

namespace {

constexpr std::string_view kOutcomeStatusNames[] = {"pending", "success", "error", "incomplete", "cancelled"};
constexpr std::string_view kHeaderPair = "a tuple of size 2";

// A header is a [name, value] pair of strings.
void read_header(JsonReader& r, std::pair<std::string, std::string>& out) {
  if (r.peek_ws() != '[') r.fail_invalid_type(kHeaderPair);
  r.enter();
  bool first = true;
  if (!r.next_element(first)) throw_invalid_length(0, kHeaderPair);
  out.first = r.read_string();
  if (!r.next_element(first)) throw_invalid_length(1, kHeaderPair);
  out.second = r.read_string();
  r.end_fixed_array();
  r.leave();
}

void header_from_value(const Json& v, std::pair<std::string, std::string>& out) {
  if (!v.is_array()) throw_invalid_type(found_of(v), kHeaderPair);
  if (v.size() != 2) throw_invalid_length(v.size(), kHeaderPair);
  from_json_value(v[0], out.first);
  from_json_value(v[1], out.second);
}

// Header lists go through their own field reader: a std::pair has no
// `read_json` of its own for the list reader to find.
template <auto Member>
constexpr FieldInfo header_list(std::string_view key) {
  using C = typename detail::MemberOf<decltype(Member)>::Class;
  return FieldInfo{key, Missing::Required,
                   [](JsonReader& r, void* o) {
                     HeaderList& list = static_cast<C*>(o)->*Member;
                     open_list(r);
                     list.clear();
                     bool first = true;
                     while (r.next_element(first)) read_header(r, list.emplace_back());
                     r.leave();
                   },
                   [](const Json& v, void* o) {
                     HeaderList& list = static_cast<C*>(o)->*Member;
                     if (!v.is_array()) throw_invalid_type(found_of(v), "a sequence");
                     list.clear();
                     for (const auto& e : v) header_from_value(e, list.emplace_back());
                   },
                   nullptr};
}

constexpr FieldInfo kProviderRecordFields[] = {
    required<&ProviderRecord::provider>("provider"),
    required<&ProviderRecord::model_id>("model_id"),
    optional<&ProviderRecord::base_url>("base_url"),
    required<&ProviderRecord::api_key_source>("api_key_source"),
    optional<&ProviderRecord::profile>("profile"),
    optional<&ProviderRecord::provider_options>("provider_options"),
};
constexpr RecordInfo kProviderRecord{"struct ProviderRecord", kProviderRecordFields};

constexpr FieldInfo kHttpRecordFields[] = {
    required<&HttpRecord::method>("method"),
    required<&HttpRecord::url>("url"),
    header_list<&HttpRecord::headers>("headers"),
    optional<&HttpRecord::body>("body"),
};
constexpr RecordInfo kHttpRecord{"struct HttpRecord", kHttpRecordFields};

constexpr FieldInfo kResponseRecordFields[] = {
    required<&ResponseRecord::status>("status"),
    header_list<&ResponseRecord::headers>("headers"),
    optional<&ResponseRecord::body>("body"),
    optional<&ResponseRecord::stream_chunks>("stream_chunks"),
    // The writer leaves it out when unknown, so a short array may end before it.
    defaulted<&ResponseRecord::ttfb_ms>("ttfb_ms"),
};
constexpr RecordInfo kResponseRecord{"struct ResponseRecord", kResponseRecordFields};

constexpr FieldInfo kTimingRecordFields[] = {
    required<&TimingRecord::latency_ms>("latency_ms"),
    optional<&TimingRecord::ttfb_ms>("ttfb_ms"),
};
constexpr RecordInfo kTimingRecord{"struct TimingRecord", kTimingRecordFields};

constexpr FieldInfo kHttpExchangeFields[] = {
    required<&HttpExchange::attempt>("attempt"),
    required<&HttpExchange::request>("request"),
    optional<&HttpExchange::response>("response"),
    required<&HttpExchange::timing>("timing"),
    optional<&HttpExchange::error>("error"),
    defaulted<&HttpExchange::finalized>("finalized", [](void* o) { static_cast<HttpExchange*>(o)->finalized = true; }),
};
constexpr RecordInfo kHttpExchange{"struct HttpExchange", kHttpExchangeFields};

constexpr FieldInfo kOutcomeRecordFields[] = {
    required<&OutcomeRecord::status>("status"),
    optional<&OutcomeRecord::finish_reason>("finish_reason"),
    optional<&OutcomeRecord::error>("error"),
    optional<&OutcomeRecord::usage>("usage"),
};
constexpr RecordInfo kOutcomeRecord{"struct OutcomeRecord", kOutcomeRecordFields};

constexpr FieldInfo kInputRecordFields[] = {
    required<&InputRecord::prompt>("prompt"),
    required<&InputRecord::options>("options"),
};
constexpr RecordInfo kInputRecord{"struct InputRecord", kInputRecordFields};

constexpr FieldInfo kRecordingFields[] = {
    required<&Recording::schema>("schema"),
    required<&Recording::call_id>("call_id"),
    required<&Recording::recorded_at>("recorded_at"),
    required<&Recording::input>("input"),
    required<&Recording::provider>("provider"),
    required<&Recording::exchanges>("exchanges"),
    required<&Recording::outcome>("outcome"),
    defaulted<&Recording::complete>("complete"),
    defaulted<&Recording::transport_closed>("transport_closed"),
    defaulted<&Recording::session_id>("session_id"),
    defaulted<&Recording::step>("step"),
};
constexpr RecordInfo kRecording{"struct Recording", kRecordingFields};

}  // namespace

std::string_view outcome_status_name(OutcomeStatus status) {
  return kOutcomeStatusNames[static_cast<std::size_t>(status)];
}

void read_json(JsonReader& r, OutcomeStatus& out) {
  out = static_cast<OutcomeStatus>(r.read_unit_enum(kOutcomeStatusNames, std::size(kOutcomeStatusNames)));
}
void from_json_value(const Json& v, OutcomeStatus& out) {
  out = static_cast<OutcomeStatus>(unit_enum_from_value(v, kOutcomeStatusNames));
}

void read_json(JsonReader& r, ProviderRecord& out) { read_record(r, &out, kProviderRecord); }
void read_json(JsonReader& r, HttpRecord& out) { read_record(r, &out, kHttpRecord); }
void read_json(JsonReader& r, ResponseRecord& out) { read_record(r, &out, kResponseRecord); }
void read_json(JsonReader& r, TimingRecord& out) { read_record(r, &out, kTimingRecord); }
void read_json(JsonReader& r, HttpExchange& out) { read_record(r, &out, kHttpExchange); }
void read_json(JsonReader& r, OutcomeRecord& out) { read_record(r, &out, kOutcomeRecord); }
void read_json(JsonReader& r, InputRecord& out) { read_record(r, &out, kInputRecord); }
void read_json(JsonReader& r, Recording& out) { read_record(r, &out, kRecording); }
void from_json_value(const Json& v, InputRecord& out) { record_from_value(v, &out, kInputRecord); }
void from_json_value(const Json& v, ProviderRecord& out) { record_from_value(v, &out, kProviderRecord); }
void from_json_value(const Json& v, HttpRecord& out) { record_from_value(v, &out, kHttpRecord); }
void from_json_value(const Json& v, ResponseRecord& out) { record_from_value(v, &out, kResponseRecord); }
void from_json_value(const Json& v, TimingRecord& out) { record_from_value(v, &out, kTimingRecord); }
void from_json_value(const Json& v, HttpExchange& out) { record_from_value(v, &out, kHttpExchange); }
void from_json_value(const Json& v, OutcomeRecord& out) { record_from_value(v, &out, kOutcomeRecord); }

Recording parse_recording(std::string_view text) { return read_document<Recording>(text); }

namespace {

void write_headers(JsonWriter& w, const HeaderList& headers) {
  w.begin_array();
  for (const auto& [name, value] : headers) w.begin_array().string(name).string(value).end_array();
  w.end_array();
}

void write_exchange(JsonWriter& w, const HttpExchange& e) {
  w.begin_object().member("attempt", e.attempt);
  w.key("request").begin_object().member("method", e.request.method).member("url", e.request.url);
  w.key("headers");
  write_headers(w, e.request.headers);
  w.member("body", e.request.body, IfAbsent::Null).end_object();
  w.key("response");
  if (const auto& r = e.response) {
    w.begin_object().member("status", r->status).key("headers");
    write_headers(w, r->headers);
    w.member("body", r->body, IfAbsent::Null).member("stream_chunks", r->stream_chunks, IfAbsent::Null);
    w.member("ttfb_ms", r->ttfb_ms, IfAbsent::Omit).end_object();
  } else {
    w.null();
  }
  w.key("timing").begin_object().member("latency_ms", e.timing.latency_ms);
  w.member("ttfb_ms", e.timing.ttfb_ms, IfAbsent::Null).end_object();
  w.member("error", e.error, IfAbsent::Null).member("finalized", e.finalized).end_object();
}

}  // namespace

std::string recording_json_line(const Recording& rec) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  w.begin_object().member("schema", rec.schema).member("call_id", rec.call_id).member("recorded_at", rec.recorded_at);
  w.key("input").begin_object().key("prompt").begin_array();
  for (const auto& m : rec.input.prompt) w.write(m);
  w.end_array().member("options", rec.input.options).end_object();
  const ProviderRecord& p = rec.provider;
  w.key("provider").begin_object().member("provider", p.provider).member("model_id", p.model_id);
  w.member("base_url", p.base_url, IfAbsent::Null).member("api_key_source", p.api_key_source);
  w.member("profile", p.profile, IfAbsent::Null).member("provider_options", p.provider_options, IfAbsent::Null);
  w.end_object().key("exchanges").begin_array();
  for (const auto& e : rec.exchanges) write_exchange(w, e);
  w.end_array();
  const OutcomeRecord& o = rec.outcome;
  w.key("outcome").begin_object().member("status", outcome_status_name(o.status));
  w.member("finish_reason", o.finish_reason, IfAbsent::Null).member("error", o.error, IfAbsent::Null);
  w.member("usage", o.usage, IfAbsent::Null).end_object();
  w.member("complete", rec.complete).member("transport_closed", rec.transport_closed);
  w.member("session_id", rec.session_id, IfAbsent::Omit).member("step", rec.step, IfAbsent::Omit);
  w.end_object();
  out += '\n';
  return out;
}

namespace {

// Most lines hold none of the call's credentials and stay as they are.
bool redact_line(std::string& line, const std::vector<std::string>& credentials) {
  const CredentialMatcher matcher(credentials);
  if (matcher.empty() || !matcher.found_in_json_text(line)) return false;
  Json value = parse_json_value(line);
  matcher.redact(value);
  line = to_json_text(value) + '\n';
  return true;
}

}  // namespace

std::string redacted_recording_json_line(const Recording& rec) {
  std::string line = recording_json_line(rec);
  redact_line(line, rec.credentials);
  return line;
}

void redact_recording_credentials(Recording& rec) {
  if (rec.credentials.empty()) return;
  std::string line = recording_json_line(rec);
  if (redact_line(line, rec.credentials)) {
    Recording redacted = parse_recording(line);
    redacted.begun = rec.begun;
    rec = std::move(redacted);
  }
  rec.credentials.clear();  // done: a second pass finds nothing to do
}

}  // namespace drelvo::core
