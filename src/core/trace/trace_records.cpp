/*
 * Turns trace records, statistics and session chains into JSON text. Each public serializer
 * creates the output string and one writer over it, then hands that writer down to helpers that
 * append a nested object where the writer stands, so the key has to be written before the helper
 * is called. Missing values take two forms, a null under a key that stays or no key at all, and
 * readers of the JSON can depend on which one a member uses.
 */
#include "core/trace/trace_records.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

// The order must follow the enumerators of VerdictKind, because the enum value is the index. These
// texts also become the keys of verdict_counts in the aggregate, so renaming one changes both JSON
// forms.
constexpr std::string_view kVerdictKindNames[] = {"Trusted", "SuspectOverclaim", "SuspectUnderclaim", "Unknown"};
constexpr std::string_view kConfidenceNames[] = {"High", "Medium", "Low"};
constexpr std::string_view kBreakKindNames[] = {"SystemChanged", "ToolsChanged", "ConversationReset", "Unknown"};

// Counts and rates that may be unknown are written as null.
template <class T>
void member_or_null(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
  w.member(key, v, IfAbsent::Null);
}

void serialize_fingerprint(JsonWriter& w, const Fingerprint& f) {
  w.begin_object();
  w.member("body_hash", f.body_hash).member("len_bytes", f.len_bytes).member("block_size", f.block_size);
  w.member("block_hashes", f.block_hashes);
  w.member("token_estimate", f.token_estimate);
  w.end_object();
}

void serialize_trace_usage(JsonWriter& w, const TraceUsage& u) {
  w.begin_object();
  member_or_null(w, "input_total", u.input_total);
  member_or_null(w, "input_no_cache", u.input_no_cache);
  member_or_null(w, "cache_read", u.cache_read);
  member_or_null(w, "cache_write", u.cache_write);
  member_or_null(w, "output_total", u.output_total);
  member_or_null(w, "output_text", u.output_text);
  member_or_null(w, "output_reasoning", u.output_reasoning);
  // An empty raw value drops its key altogether, unlike the counts above, which keep theirs.
  if (u.raw) w.member("raw", u.raw);
  w.end_object();
}

void serialize_request_cache_hints(JsonWriter& w, const RequestCacheHints& h) {
  w.begin_object().member("requested_write", h.requested_write).end_object();
}

void serialize_verdict(JsonWriter& w, const Verdict& v) {
  w.begin_object();
  w.member("kind", verdict_kind_name(v.kind)).member("confidence", confidence_name(v.confidence));
  w.member("violated", v.violated);
  w.member("expected_max", v.expected_max).member("claimed", v.claimed).member("lcp_bytes", v.lcp_bytes);
  w.member("notes", v.notes);
  w.end_object();
}

void serialize_trace_stats(JsonWriter& w, const TraceStats& s) {
  w.begin_object();
  w.member("provider", s.provider).member("model", s.model).member("requests", s.requests);
  w.member("input_tokens_total", s.input_tokens_total);
  w.member("claimed_cache_read_total", s.claimed_cache_read_total);
  w.member("claimed_cache_write_total", s.claimed_cache_write_total);
  // Both rates are null for a group without input tokens; the upper bound is also null when its
  // records gave no prefix bound above zero.
  member_or_null(w, "reported_hit_rate", s.reported_hit_rate);
  member_or_null(w, "client_upper_bound_hit_rate", s.client_upper_bound_hit_rate);
  // Only kinds that occurred have an entry, so a reader must take a missing name as zero; a group
  // without verdicts gives an empty object.
  w.key("verdict_counts").begin_object();
  for (const auto& [name, count] : s.verdict_counts) w.member(name, count);
  w.end_object();
  member_or_null(w, "ttft_p50_ms", s.ttft_p50_ms);
  member_or_null(w, "ttft_p95_ms", s.ttft_p95_ms);
  w.member("errors", s.errors);
  w.end_object();
}

void serialize_chain_break(JsonWriter& w, const ChainBreak& b) {
  w.begin_object();
  w.member("at_record_id", b.at_record_id).member("prev_record_id", b.prev_record_id);
  w.member("lcp_bytes", b.lcp_bytes).member("expected_break", b.expected_break);
  w.member("kind", break_kind_name(b.kind));
  w.end_object();
}

}  // namespace

// The argument must be a declared enumerator: it indexes the table directly, without a range
// check. The two lookups below rely on the same rule.
std::string_view verdict_kind_name(VerdictKind k) { return kVerdictKindNames[static_cast<std::size_t>(k)]; }
std::string_view confidence_name(Confidence c) { return kConfidenceNames[static_cast<std::size_t>(c)]; }
std::string_view break_kind_name(BreakKind k) { return kBreakKindNames[static_cast<std::size_t>(k)]; }

std::string serialize_trace_record(const TraceRecord& r) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("provider", r.provider).member("model", r.model);
  member_or_null(w, "request_id", r.request_id);
  member_or_null(w, "session_id", r.session_id);
  w.member("call_id", r.call_id).member("sent_at_unix_ms", r.sent_at_unix_ms);
  w.member("lcp_token_upper", r.lcp_token_upper, IfAbsent::Omit);
  member_or_null(w, "ttft_ms", r.ttft_ms);
  w.key("fingerprint");
  serialize_fingerprint(w, r.fingerprint);
  w.key("usage");
  serialize_trace_usage(w, r.usage);
  w.member("response_cache_headers", r.response_cache_headers, IfAbsent::Omit);
  // The key is written inside the test because a key without a value after it would break the
  // JSON; the verdict below follows the same pattern.
  if (r.request_cache_hints) {
    w.key("request_cache_hints");
    serialize_request_cache_hints(w, *r.request_cache_hints);
  }
  if (r.verdict) {
    w.key("verdict");
    serialize_verdict(w, *r.verdict);
  }
  w.member("error", r.error, IfAbsent::Omit);
  w.end_object();
  return out;
}

std::string serialize_trace_stats_list(const std::vector<TraceStats>& stats) {
  std::string out;
  JsonWriter w(out);
  // The array is opened outside the loop, so an empty list still gives a valid document, [].
  w.begin_array();
  for (const auto& s : stats) serialize_trace_stats(w, s);
  w.end_array();
  return out;
}

std::string serialize_session_chain_view(const SessionChainView& v) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("session_id", v.session_id);
  w.member("record_ids", v.record_ids);
  w.member("prefix_stability", v.prefix_stability);
  // A session with no breaks still gets the key, with an empty array.
  w.key("breaks").begin_array();
  for (const auto& b : v.breaks) serialize_chain_break(w, b);
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace drelvo::core
