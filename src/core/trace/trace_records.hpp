// What the trace layer keeps about each traced call (the probe record with
// its fingerprint, usage and audit verdict), the statistics and the session
// chain it derives, and their JSON forms for Python.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/shared_json.hpp"
#include "core/json/string_map.hpp"

namespace drelvo::core {

enum class VerdictKind : std::uint8_t { Trusted, SuspectOverclaim, SuspectUnderclaim, Unknown };
enum class Confidence : std::uint8_t { High, Medium, Low };
enum class BreakKind : std::uint8_t { SystemChanged, ToolsChanged, ConversationReset, Unknown };

std::string_view verdict_kind_name(VerdictKind k);
std::string_view confidence_name(Confidence c);
std::string_view break_kind_name(BreakKind k);

struct Fingerprint {
  std::string body_hash;
  std::uint64_t len_bytes = 0;
  std::uint64_t block_size = 0;
  std::vector<std::string> block_hashes;
  std::uint64_t token_estimate = 0;
};

struct TraceUsage {
  std::optional<std::uint64_t> input_total;
  std::optional<std::uint64_t> input_no_cache;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
  std::optional<std::uint64_t> output_total;
  std::optional<std::uint64_t> output_text;
  std::optional<std::uint64_t> output_reasoning;
  SharedJson raw;  // the service's usage as received
};

struct RequestCacheHints {
  bool requested_write = false;
};

struct Verdict {
  VerdictKind kind = VerdictKind::Unknown;
  Confidence confidence = Confidence::Low;
  std::vector<std::string> violated;
  std::uint64_t expected_max = 0;
  std::uint64_t claimed = 0;
  std::uint64_t lcp_bytes = 0;
  std::vector<std::string> notes;
};

struct TraceRecord {
  std::string provider;
  std::string model;
  std::optional<std::string> request_id;
  std::optional<std::string> session_id;
  std::string call_id;
  std::int64_t sent_at_unix_ms = 0;
  std::optional<std::uint64_t> lcp_token_upper;
  std::optional<std::uint64_t> ttft_ms;
  Fingerprint fingerprint;
  TraceUsage usage;
  std::optional<StringMap<std::string>> response_cache_headers;
  std::optional<RequestCacheHints> request_cache_hints;
  std::optional<Verdict> verdict;  // absent when the model has no auditor
  std::optional<std::string> error;

  // Never written: the scope key and the start on the trace clock.
  std::uint64_t scope = 0;
  std::uint64_t started_at_ms = 0;
};

struct TraceStats {
  std::string provider;
  std::string model;
  std::uint64_t requests = 0;
  std::uint64_t input_tokens_total = 0;
  std::uint64_t claimed_cache_read_total = 0;
  std::uint64_t claimed_cache_write_total = 0;
  std::optional<double> reported_hit_rate;
  std::optional<double> client_upper_bound_hit_rate;
  std::map<std::string, std::uint64_t> verdict_counts;  // sorted: written in ascending key order
  std::optional<std::uint64_t> ttft_p50_ms;
  std::optional<std::uint64_t> ttft_p95_ms;
  std::uint64_t errors = 0;
};

struct ChainBreak {
  std::string at_record_id;
  std::string prev_record_id;
  std::uint64_t lcp_bytes = 0;
  bool expected_break = false;
  BreakKind kind = BreakKind::Unknown;
};

struct SessionChainView {
  std::string session_id;
  std::vector<std::string> record_ids;
  double prefix_stability = 0;
  std::vector<ChainBreak> breaks;
};

std::string serialize_trace_record(const TraceRecord& record);
std::string serialize_trace_stats_list(const std::vector<TraceStats>& stats);
std::string serialize_session_chain_view(const SessionChainView& view);

}  // namespace drelvo::core
