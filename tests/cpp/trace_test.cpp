#include <gtest/gtest.h>

#include <limits>

#include "core/trace/cache_profile.hpp"
#include "core/trace/fingerprint.hpp"
#include "core/trace/rules_auditor.hpp"
#include "core/trace/trace_store.hpp"

using namespace drelvo::core;

TEST(Fingerprint, KnownValuesAndBlockChaining) {
  const Hash128 h = fingerprint_hash128(0, "abc");
  EXPECT_EQ(hash128_hex(h), "7726cd9a48a84ac3b77a1abf7e97cb60");
  const Fingerprint f = to_fingerprint(compute_fingerprint(4096, 0, "abc"));
  EXPECT_EQ(f.block_hashes, std::vector<std::string>{"7726cd9a48a84ac3b77a1abf7e97cb60"});
  EXPECT_EQ(f.body_hash, "e01a3a8c9c969ee137fc511888fdc772");
  EXPECT_EQ(f.token_estimate, 0u);
  EXPECT_EQ(parse_hash128_hex("+7726cd9a48a84ac3b77a1abf7e97cb60"), h);
  for (const char* bad : {"", "+", "xyz", "1000000000000000000000000000000000"}) EXPECT_EQ(parse_hash128_hex(bad), Hash128{});

  std::string a(3 * 4096, 'x');
  std::string b = a;
  b[4096 + 7] = 'y';  // second block differs; the third is byte-identical
  const auto fa = compute_fingerprint(4096, 9, a);
  const auto fb = compute_fingerprint(4096, 9, b);
  EXPECT_EQ(fa.block_hashes[0], fb.block_hashes[0]);
  EXPECT_NE(fa.block_hashes[1], fb.block_hashes[1]);
  EXPECT_NE(fa.block_hashes[2], fb.block_hashes[2]);
  EXPECT_EQ(compute_fingerprint(4096, 0, std::string(4097, 'z')).block_hashes.size(), 2u);
  EXPECT_NE(fingerprint_hash128(0, "abc"), fingerprint_hash128(0, std::string("abc\0", 4)));
  EXPECT_NE(compute_fingerprint(4096, 1, "abc").body_hash, compute_fingerprint(4096, 2, "abc").body_hash);
}

TEST(CacheProfile, RowsInTableOrder) {
  struct Case {
    const char* provider;
    const char* model;
    CacheFamily family;
    std::optional<std::uint64_t> granularity;
    bool implicit;
  } cases[] = {
      {"DEEPSEEK", "x", CacheFamily::DeepSeek, 64, false},
      {"azure.openai", "gpt-4o", CacheFamily::OpenAi, 128, false},
      {"anthropic.bedrock", "x", CacheFamily::Anthropic, std::nullopt, false},
      {"openai.chat", "o3-mini", CacheFamily::OpenAi, std::nullopt, true},
      {"openai", "gpt-4o", CacheFamily::OpenAi, 128, false},
      {"google.generative-ai", "gemini", CacheFamily::Generic, 128, false},
      {"cohere", "x", CacheFamily::Generic, 128, false},
  };
  for (const auto& c : cases) {
    const CacheProfile p = cache_profile_for(c.provider, c.model);
    EXPECT_EQ(p.family, c.family) << c.provider;
    EXPECT_EQ(p.granularity_tokens, c.granularity) << c.provider;
    EXPECT_EQ(p.implicit_breakpoints, c.implicit) << c.provider;
  }
  EXPECT_EQ(cache_profile_for("vllm", "x").ttl_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST(RulesAuditor, RulesInATable) {
  const CacheProfile openai = cache_profile_for("openai", "gpt-4o");
  const CacheProfile anthropic = cache_profile_for("anthropic", "claude");
  auto base = [](CacheProfile p, std::uint64_t total, std::uint64_t claimed) {
    AuditInput in;
    in.profile = p;
    in.input_total = total;
    in.input_total_present = true;
    in.claimed = claimed;
    in.cache_read = claimed;
    in.byte_proxy = true;
    return in;
  };
  auto matched = [&](std::uint64_t claimed) {
    AuditInput in = base(openai, 5000, claimed);
    in.lcp_found = true;
    in.lcp_upper_bytes = 8192;
    in.body_len_bytes = 20000;
    in.same_session = true;
    return in;
  };
  struct Case {
    const char* name;
    AuditInput input;
    std::vector<std::string> violated;
    VerdictKind kind;
    Confidence confidence;
  };
  AuditInput no_usage;
  AuditInput cache_hit = base(openai, 10, 0);
  cache_hit.response_cache_hit = true;
  AuditInput abs_shared = base(openai, 1100, 1200);
  abs_shared.scope_unseen = false;
  AuditInput anthropic_sum = base(anthropic, 1003, 900);
  anthropic_sum.input_no_cache = 100;
  anthropic_sum.cache_write = 0;
  AuditInput anthropic_ok = anthropic_sum;
  anthropic_ok.input_total = 1001;
  AuditInput first_strict = base(openai, 5000, 1024);
  first_strict.scope_unseen = true;
  first_strict.strict = true;
  AuditInput first_shared = first_strict;
  first_shared.strict = false;
  AuditInput expired = base(openai, 5000, 1024);
  expired.expired_seen = true;
  expired.strict = true;
  const Case cases[] = {
      {"no usage", no_usage, {"R-5.1"}, VerdictKind::Unknown, Confidence::Medium},
      {"response cache", cache_hit, {"R-4.1"}, VerdictKind::Unknown, Confidence::Medium},
      {"overclaim beyond input", abs_shared, {"R-1.1abs", "R-1.6b"}, VerdictKind::SuspectOverclaim, Confidence::High},
      {"small and unaligned", base(openai, 900, 1000), {"R-1.1abs", "R-3.3", "R-1.6b"}, VerdictKind::SuspectOverclaim,
       Confidence::High},
      {"anthropic sum off by 3", anthropic_sum, {"R-1.4"}, VerdictKind::SuspectOverclaim, Confidence::High},
      {"anthropic sum off by 1", anthropic_ok, {}, VerdictKind::Unknown, Confidence::Medium},
      {"first of scope, strict", first_strict, {"R-1.2"}, VerdictKind::SuspectOverclaim, Confidence::High},
      {"first of scope, shared", first_shared, {"R-1.2"}, VerdictKind::Unknown, Confidence::Medium},
      {"expired candidate", expired, {"R-1.8"}, VerdictKind::SuspectOverclaim, Confidence::High},
      {"match within bound", matched(2048), {}, VerdictKind::Trusted, Confidence::High},
      {"match, soft overclaim", matched(2176), {"R-1.1b"}, VerdictKind::Unknown, Confidence::Medium},
      {"match, unaligned", matched(2100), {"R-1.6b", "R-1.1b"}, VerdictKind::SuspectOverclaim, Confidence::Medium},
  };
  RulesAuditor auditor;
  for (const Case& c : cases) {
    const Verdict v = auditor.audit(c.input);
    EXPECT_EQ(v.violated, c.violated) << c.name;
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(v.confidence, c.confidence) << c.name;
  }
  EXPECT_EQ(auditor.audit(matched(2048)).expected_max, 2048u);
}

namespace {

TraceRecord record(std::string call_id, std::uint64_t scope, std::string_view body, std::optional<std::string> session,
                   std::uint64_t at_ms = 0) {
  TraceRecord r;
  r.provider = "p";
  r.model = "m";
  r.call_id = std::move(call_id);
  r.scope = scope;
  r.session_id = std::move(session);
  r.started_at_ms = at_ms;
  r.fingerprint = to_fingerprint(compute_fingerprint(4096, 1, body));
  return r;
}

}  // namespace

TEST(TraceStore, PrefixLookupScopesAndWindows) {
  TraceStore store(4, 2);
  const std::string body(3 * 4096, 'a');
  std::string changed = body;
  changed[2 * 4096 + 1] = 'b';
  const auto current = compute_fingerprint(4096, 1, changed);
  EXPECT_FALSE(store.longest_prefix(1, current, 0, 100).match);
  store.insert(record("a", 1, body, "s", 10));
  const LcpLookup hit = store.longest_prefix(1, current, 20, 100);
  ASSERT_TRUE(hit.match);
  EXPECT_EQ(hit.match->lcp_blocks, 2u);
  EXPECT_EQ(hit.match->lcp_bytes, 8192u);
  EXPECT_FALSE(store.longest_prefix(2, current, 20, 100).match) << "another scope";
  const LcpLookup old = store.longest_prefix(1, current, 500, 100);
  EXPECT_FALSE(old.match);
  EXPECT_TRUE(old.expired_seen);
  EXPECT_TRUE(store.has_scope(1));
  EXPECT_FALSE(store.has_scope(2));
}

TEST(TraceStore, SessionsCapacityAndAggregation) {
  TraceStore store(2, 512);
  const std::string body(3 * 4096, 'a');
  std::string changed = body;
  changed[2 * 4096 + 1] = 'b';
  store.insert(record("1", 1, body, "s"));
  store.insert(record("2", 1, changed, "s"));
  const auto chain = store.session_chain("s");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->record_ids, (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(chain->breaks.size(), 1u);
  EXPECT_EQ(chain->breaks[0].lcp_bytes, 8192u);
  store.insert(record("3", 1, body, std::nullopt));
  store.insert(record("4", 1, body, std::nullopt));
  EXPECT_FALSE(store.session_chain("s")) << "both records of s left the store";

  TraceStore sums;
  for (std::uint64_t big : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{5}}) {
    TraceRecord r = record("x", 1, "b", std::nullopt);
    r.usage.input_total = big;
    r.usage.cache_read = big;
    r.ttft_ms = big == 5 ? 5 : 9;
    sums.insert(r);
  }
  const auto stats = sums.aggregate({});
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].input_tokens_total, std::numeric_limits<std::uint64_t>::max()) << "sums saturate";
  EXPECT_EQ(stats[0].ttft_p50_ms, 9u);
  EXPECT_EQ(stats[0].ttft_p95_ms, 9u);
  EXPECT_TRUE(TraceStore().aggregate({}).empty());
  sums.clear();
  EXPECT_EQ(sums.export_jsonl(), "");
}

TEST(TraceStore, MemoryStaysBoundedByTheCapacity) {
  // Every request with a prefix of its own: no lookup ever meets the
  // postings its predecessors leave behind.
  TraceStore store(16, 512);
  for (int i = 0; i < 20000; ++i) {
    std::string body = std::to_string(i);
    body.append(2 * 4096, 'a');
    store.insert(record(std::to_string(i), 1, body, std::nullopt));
    store.longest_prefix(1, compute_fingerprint(4096, 1, body), 0, 100);
  }
  EXPECT_LE(store.index_postings(), 2 * 16 * 3u);

  // Step counts per session key: the newest `cap` keys, all gone at a clear.
  for (int i = 0; i < 100; ++i) store.advance_key(std::to_string(i), 0, 10);
  EXPECT_EQ(store.step_keys(), 16u);
  EXPECT_EQ(store.advance_key("99", 0, 10).step, 2u);
  EXPECT_EQ(store.advance_key("0", 0, 10).step, 1u) << "the oldest key was forgotten";
  store.clear();
  EXPECT_EQ(store.step_keys(), 0u);
  EXPECT_EQ(store.advance_key("99", 0, 10).step, 1u);
}
