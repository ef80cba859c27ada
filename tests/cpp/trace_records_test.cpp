#include "core/trace/trace_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

using namespace drelvo::core;

namespace {
TraceRecord bare_record() {
  TraceRecord r;
  r.provider = "openai";
  r.model = "gpt";
  r.call_id = "call-1-1";
  r.sent_at_unix_ms = -5;
  r.fingerprint = {"h", 10, 4, {"a", "b"}, 3};
  return r;
}
}  // namespace

TEST(TraceRecords, RecordLeavesOutOnlyTheOmittableKeys) {
  EXPECT_EQ(serialize_trace_record(bare_record()),
            R"({"provider":"openai","model":"gpt","request_id":null,"session_id":null,"call_id":"call-1-1",)"
            R"("sent_at_unix_ms":-5,"ttft_ms":null,)"
            R"("fingerprint":{"body_hash":"h","len_bytes":10,"block_size":4,"block_hashes":["a","b"],"token_estimate":3},)"
            R"("usage":{"input_total":null,"input_no_cache":null,"cache_read":null,"cache_write":null,)"
            R"("output_total":null,"output_text":null,"output_reasoning":null}})");

  TraceRecord r = bare_record();
  r.request_id = "req";
  r.session_id = "s";
  r.lcp_token_upper = 0;
  r.ttft_ms = 7;
  r.usage.input_total = 100;
  r.usage.cache_read = 0;
  r.usage.raw = Json::parse(R"({"z":1,"a":2})");
  r.response_cache_headers = StringMap<std::string>{{"cf-cache-status", "HIT"}};
  r.request_cache_hints = RequestCacheHints{true};
  r.verdict = Verdict{VerdictKind::SuspectOverclaim, Confidence::Medium, {"v"}, 1, 2, 3, {}};
  r.error = "boom";
  EXPECT_EQ(serialize_trace_record(r),
            R"({"provider":"openai","model":"gpt","request_id":"req","session_id":"s","call_id":"call-1-1",)"
            R"("sent_at_unix_ms":-5,"lcp_token_upper":0,"ttft_ms":7,)"
            R"("fingerprint":{"body_hash":"h","len_bytes":10,"block_size":4,"block_hashes":["a","b"],"token_estimate":3},)"
            R"("usage":{"input_total":100,"input_no_cache":null,"cache_read":0,"cache_write":null,)"
            R"("output_total":null,"output_text":null,"output_reasoning":null,"raw":{"z":1,"a":2}},)"
            R"("response_cache_headers":{"cf-cache-status":"HIT"},"request_cache_hints":{"requested_write":true},)"
            R"("verdict":{"kind":"SuspectOverclaim","confidence":"Medium","violated":["v"],"expected_max":1,)"
            R"("claimed":2,"lcp_bytes":3,"notes":[]},"error":"boom"})");
}

TEST(TraceRecords, StatsList) {
  EXPECT_EQ(serialize_trace_stats_list({}), "[]");
  TraceStats s;
  s.provider = "p";
  s.model = "m";
  s.requests = 2;
  s.reported_hit_rate = 0.5;
  s.client_upper_bound_hit_rate = std::nan("");
  s.verdict_counts = {{"Unknown", 1}, {"Trusted", 1}};
  s.ttft_p95_ms = 30;
  EXPECT_EQ(serialize_trace_stats_list({s, TraceStats{}}),
            R"([{"provider":"p","model":"m","requests":2,"input_tokens_total":0,"claimed_cache_read_total":0,)"
            R"("claimed_cache_write_total":0,"reported_hit_rate":0.5,"client_upper_bound_hit_rate":null,)"
            R"("verdict_counts":{"Trusted":1,"Unknown":1},"ttft_p50_ms":null,"ttft_p95_ms":30,"errors":0},)"
            R"({"provider":"","model":"","requests":0,"input_tokens_total":0,"claimed_cache_read_total":0,)"
            R"("claimed_cache_write_total":0,"reported_hit_rate":null,"client_upper_bound_hit_rate":null,)"
            R"("verdict_counts":{},"ttft_p50_ms":null,"ttft_p95_ms":null,"errors":0}])");
}

TEST(TraceRecords, SessionChain) {
  SessionChainView v{"s", {"r1", "r2"}, 1.0, {{"r2", "r1", 12, false, BreakKind::ToolsChanged}}};
  EXPECT_EQ(serialize_session_chain_view(v),
            R"({"session_id":"s","record_ids":["r1","r2"],"prefix_stability":1.0,)"
            R"("breaks":[{"at_record_id":"r2","prev_record_id":"r1","lcp_bytes":12,"expected_break":false,)"
            R"("kind":"ToolsChanged"}]})");
  v.prefix_stability = INFINITY;
  v.breaks.clear();
  v.record_ids.clear();
  EXPECT_EQ(serialize_session_chain_view(v), R"({"session_id":"s","record_ids":[],"prefix_stability":null,"breaks":[]})");
}
