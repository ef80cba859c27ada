// Judges one traced call's prompt-cache claim (the cached input tokens the
// service reports) against what the client can see: the common prefix with
// earlier requests of its scope, the service's cache profile and the usage
// arithmetic. Rule ids have the form "R-x.y".
#pragma once

#include <cstdint>
#include <optional>

#include "core/trace/cache_profile.hpp"
#include "core/trace/trace_records.hpp"

namespace drelvo::core {

struct AuditInput {
  CacheProfile profile;
  std::optional<std::uint64_t> input_no_cache;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
  std::optional<std::uint64_t> deepseek_hit;
  std::optional<std::uint64_t> deepseek_miss;
  std::uint64_t input_total = 0;
  bool input_total_present = false;
  std::uint64_t claimed = 0;
  std::uint32_t step = 0;
  bool prefix_stable = false;
  std::optional<bool> large_lcp;
  bool lcp_found = false;
  std::uint64_t lcp_bytes = 0;
  std::uint64_t lcp_upper_bytes = 0;
  bool same_session = false;
  std::uint64_t body_len_bytes = 0;
  std::uint64_t shared_segment_tokens = 0;
  bool strict = false;
  bool scope_unseen = false;
  bool response_cache_hit = false;
  bool expired_seen = false;
  bool byte_proxy = false;
  bool route_affinity_known = false;
};

class Auditor {
 public:
  virtual ~Auditor() = default;
  virtual Verdict audit(const AuditInput& input) const = 0;
};

class RulesAuditor final : public Auditor {
 public:
  Verdict audit(const AuditInput& input) const override;
};

}  // namespace drelvo::core
