#include "core/trace/rules_auditor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/model/saturating.hpp"
#include <string_view>

namespace drelvo::core {
namespace {

constexpr std::string_view kHardRules[] = {"R-1.1abs", "R-1.1", "R-1.2", "R-1.3", "R-1.4",
                                           "R-1.5",    "R-1.7", "R-1.8", "R-3.3"};
constexpr std::string_view kSoftRules[] = {"R-1.1b", "R-1.6b", "R-1.7b"};

bool in(std::span<const std::string_view> set, std::string_view id) {
  return std::find(set.begin(), set.end(), id) != set.end();
}

// The sum without wrapping, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> checked_sum(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t sum = 0;
  for (auto p : parts)
    if (__builtin_add_overflow(sum, p, &sum)) return std::nullopt;
  return sum;
}

// |sum - total| >= 2.
bool off_by_two(std::initializer_list<std::uint64_t> parts, std::uint64_t total) {
  const auto sum = checked_sum(parts);
  if (!sum) return true;
  return (*sum > total ? *sum - total : total - *sum) >= 2;
}

class Audit {
 public:
  explicit Audit(const AuditInput& in) : in_(in) { v_.claimed = in.claimed; }

  Verdict run();

 private:
  void add(std::string_view id) { v_.violated.emplace_back(id); }
  void note(std::string_view text) { v_.notes.emplace_back(text); }
  bool has(std::string_view id) const {
    return std::find(v_.violated.begin(), v_.violated.end(), id) != v_.violated.end();
  }
  Verdict done(VerdictKind kind, Confidence confidence) {
    v_.kind = kind;
    v_.confidence = confidence;
    return std::move(v_);
  }
  void family_accounting();
  bool prefix_rules();  // gives whether the outcome is inconclusive
  void zero_claim_checks();

  const AuditInput& in_;
  Verdict v_;
};

void Audit::family_accounting() {
  const std::uint64_t t = in_.input_total;
  const bool three = in_.input_no_cache && in_.cache_read && in_.cache_write;
  switch (in_.profile.family) {
    case CacheFamily::Bedrock:
      if (three && off_by_two({*in_.input_no_cache, *in_.cache_read, *in_.cache_write}, t)) add("R-1.5");
      break;
    case CacheFamily::Anthropic:
      if (three && off_by_two({*in_.input_no_cache, *in_.cache_read, *in_.cache_write}, t)) add("R-1.4");
      if (in_.cache_read && *in_.cache_read != 0 && in_.scope_unseen) add("R-1.4");
      break;
    case CacheFamily::DeepSeek:
      if (in_.deepseek_hit && in_.deepseek_miss && off_by_two({*in_.deepseek_hit, *in_.deepseek_miss}, t)) add("R-1.3");
      break;
    default:
      break;
  }
}

void Audit::zero_claim_checks() {
  if (in_.claimed != 0) return;
  if (in_.profile.implicit_breakpoints && v_.lcp_bytes >= 4100) {
    note("5.6+ implicit breakpoint: claimed=0 legal despite large LCP (R-2.3)");
    return;
  }
  if (in_.large_lcp.value_or(false) && in_.prefix_stable && in_.step >= 3) {
    if (in_.route_affinity_known) {
      add("R-2.2");
    } else {
      note("stable prefix with zero claimed hits; route affinity unknown \xE2\x80\x94 likely cluster routing artifact, "
           "not a broken prefix (R-2.2 suppressed)");
    }
  }
}

bool Audit::prefix_rules() {
  const std::uint64_t c = in_.claimed;
  const auto& g = in_.profile.granularity_tokens;
  if (in_.lcp_found) {
    v_.lcp_bytes = in_.lcp_bytes;
    std::uint64_t bound = in_.lcp_upper_bytes;
    if (!in_.same_session) {
      const std::uint64_t shared = saturating_mul_u64(4, in_.shared_segment_tokens);
      bound = std::min(bound, shared);
      if (saturating_mul_u64(4, c) > shared) note("claimed exceeds shared system segment (R-2.1)");
    }
    bound = std::min(bound, in_.body_len_bytes);
    std::uint64_t expected = bound / 4;
    if (g && *g != 0) expected -= expected % *g;
    expected = std::min(expected, in_.input_total);
    v_.expected_max = expected;
    std::uint64_t tolerance = static_cast<std::uint64_t>(std::llround(static_cast<double>(expected) * 0.05));
    if (g) tolerance = std::max(tolerance, *g);
    const std::uint64_t limit = saturating_add_u64(expected, tolerance);
    if (c > limit) {
      add("R-1.1");
    } else if (c > expected) {
      add("R-1.1b");
    } else {
      zero_claim_checks();
    }
    return false;
  }
  if (c != 0 && !in_.scope_unseen) {
    if (in_.expired_seen) {
      add("R-1.8");
      return false;
    }
    note("no block-granularity match; cannot confirm or refute (short body / sub-block growth)");
    return true;
  }
  zero_claim_checks();
  return false;
}

Verdict Audit::run() {
  if (!in_.input_total_present) {
    add("R-5.1");
    note("usage missing (stream truncated / stripped)");
    return done(VerdictKind::Unknown, Confidence::Medium);
  }
  if (in_.response_cache_hit) {
    add("R-4.1");
    note("response-cache header hit; provider cache not audited (R-4.1)");
    return done(VerdictKind::Unknown, Confidence::Medium);
  }
  const std::uint64_t c = in_.claimed;
  const std::uint64_t t = in_.input_total;
  const auto& g = in_.profile.granularity_tokens;
  if (c > t) add("R-1.1abs");
  family_accounting();
  if (c != 0 && t < in_.profile.min_cacheable_tokens) add("R-3.3");
  if (g && c != 0 && (*g == 0 || c % *g != 0) && !in_.profile.implicit_breakpoints) add("R-1.6b");
  if (in_.profile.implicit_breakpoints) {
    if (in_.cache_write && in_.input_no_cache) {
      if (checked_sum({*in_.cache_write, c, *in_.input_no_cache}) != t) add("R-1.7");
    } else if (!in_.cache_write) {
      add("R-1.7b");
      note("5.6+ write side missing; downgraded to medium (R-1.7)");
    }
  }
  if (c != 0 && in_.scope_unseen) add("R-1.2");
  const bool inconclusive = prefix_rules();

  bool hard = false;
  bool soft = false;
  for (const auto& id : v_.violated) {
    hard = hard || in(kHardRules, id);
    soft = soft || in(kSoftRules, id);
  }
  if (hard && !in_.strict) {
    const bool shared_only = std::all_of(v_.violated.begin(), v_.violated.end(), [](const std::string& id) {
      return !in(kHardRules, id) || id == "R-1.1" || id == "R-1.2" || id == "R-1.8";
    });
    if (shared_only) {
      if (!in_.lcp_found) {
        note("no local history source; other process may have warmed (R-5.3)");
        return done(VerdictKind::Unknown, Confidence::Medium);
      }
      hard = false;
      soft = true;
    }
  }
  if (in_.byte_proxy) {
    bool only_overclaim = true;
    bool any = false;
    std::size_t hard_count = 0;
    bool hard_is_11 = true;
    for (const auto& id : v_.violated) {
      if (!in(kHardRules, id) && !in(kSoftRules, id)) continue;
      any = true;
      if (id != "R-1.1" && id != "R-1.1b") only_overclaim = false;
      if (in(kHardRules, id)) {
        ++hard_count;
        if (id != "R-1.1") hard_is_11 = false;
      }
    }
    if ((hard || soft) && any && only_overclaim) {
      note("byte-proxy overclaim (bytes/4 is not a safe token bound) \xE2\x80\x94 downgraded to Unknown (C4-2)");
      return done(VerdictKind::Unknown, Confidence::Medium);
    }
    if (hard && hard_count > 0 && hard_is_11) {
      note("byte-proxy evidence caps at medium (RFC F2)");
      hard = false;
      soft = true;
    }
  }
  if (!hard && !soft && inconclusive) {
    return has("R-2.2") ? done(VerdictKind::SuspectUnderclaim, Confidence::Low)
                        : done(VerdictKind::Unknown, Confidence::Medium);
  }
  if (hard) return done(VerdictKind::SuspectOverclaim, Confidence::High);
  if (has("R-2.2")) return done(VerdictKind::SuspectUnderclaim, Confidence::Low);
  if (soft) return done(VerdictKind::SuspectOverclaim, Confidence::Medium);
  return done(VerdictKind::Trusted, Confidence::High);
}

}  // namespace

Verdict RulesAuditor::audit(const AuditInput& input) const { return Audit(input).run(); }

}  // namespace drelvo::core
