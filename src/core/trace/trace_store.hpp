// The probe records of one traced model, newest kept up to a capacity, with
// an index of their fingerprints' block hashes by scope for the longest
// common prefix lookup, the call ids of each session, and the aggregate,
// session-chain, export and clear queries. One mutex guards everything.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/fork_safe_mutex.hpp"
#include "core/trace/fingerprint.hpp"
#include "core/trace/trace_filter.hpp"
#include "core/trace/trace_records.hpp"

namespace drelvo::core {

struct LcpMatch {
  std::optional<std::string> session_id;
  std::uint64_t inserted_at_ms = 0;
  std::uint64_t len_bytes = 0;
  std::uint32_t lcp_blocks = 0;
  std::uint64_t lcp_bytes = 0;
};

struct LcpLookup {
  std::optional<LcpMatch> match;
  bool expired_seen = false;
};

// Where a call stands in its session (or scope) key: its step, counting from
// 1, and whether its prefix held at least 95 % of the previous request.
struct KeyStep {
  std::uint32_t step = 0;
  bool prefix_stable = false;
};

class TraceStore {
 public:
  static constexpr std::size_t kDefaultCap = 2048;
  static constexpr std::size_t kDefaultPerScopeCap = 512;

  explicit TraceStore(std::size_t cap = kDefaultCap, std::size_t per_scope_cap = kDefaultPerScopeCap);

  void insert(TraceRecord record);
  // The same, with the record's block hashes as the caller already holds
  // them (what parsing their texts back gives), so they are not parsed again.
  void insert(TraceRecord record, std::vector<Hash128> block_hashes);
  LcpLookup longest_prefix(std::uint64_t scope, const RawFingerprint& current, std::uint64_t now_ms,
                           std::uint64_t window_ms);
  bool has_scope(std::uint64_t scope) const;
  std::vector<TraceStats> aggregate(const TraceFilter& filter) const;
  std::optional<SessionChainView> session_chain(const std::string& session_id) const;
  // Every record as one JSON line, oldest first.
  std::string export_jsonl() const;
  // Counts one more call under `key` (a session id or the scope's key) and
  // remembers this request's length. The store keeps the `cap` keys used
  // most recently; a clear forgets them all.
  KeyStep advance_key(const std::string& key, std::uint64_t lcp_bytes, std::uint64_t len_bytes);
  void clear();
  std::size_t size() const;
  // For inspection: postings in the block index (stale ones included) and
  // keys with step counts.
  std::size_t index_postings() const;
  std::size_t step_keys() const;

 private:
  // A slot's contents stay as written for as long as it keeps its generation
  // (the generation lives in `generations_`).
  struct IndexSlot {
    bool occupied = false;
    std::vector<Hash128> block_hashes;
    std::optional<std::string> session_id;
    std::uint64_t scope = 0;
    std::uint64_t len_bytes = 0;
    std::uint64_t inserted_at_ms = 0;
  };
  // Carries copies of what a lookup tests of its slot, so that a scan reads
  // the postings and the generations, and a slot's blocks only for a
  // candidate that can still win.
  struct Posting {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    std::uint32_t position = 0;
    std::uint32_t slot_blocks = 0;
    std::uint64_t high = 0;  // of the block at `position`
    std::uint64_t inserted_at_ms = 0;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
      return std::hash<std::uint64_t>()(k.first * 0x9e3779b97f4a7c15ULL ^ k.second);
    }
  };
  using SlotOrder = std::set<std::pair<std::uint64_t, std::size_t>>;

  void reset_index();
  void empty_slot(std::size_t pos);
  void add_postings(std::size_t pos);
  void rebuild_check();
  void forget_slot_order(std::uint64_t scope, std::pair<std::uint64_t, std::size_t> entry);
  void remember_slot_order(std::uint64_t scope, std::pair<std::uint64_t, std::size_t> entry);

  struct KeyStats {
    std::uint64_t prev_len_bytes = 0;
    std::uint32_t count = 0;
    std::list<std::string>::iterator lru;
  };

  mutable ForkSafeMutex mutex_;
  std::size_t cap_;
  std::size_t per_scope_cap_;
  std::deque<std::shared_ptr<const TraceRecord>> records_;
  std::vector<IndexSlot> slots_;
  std::vector<std::uint32_t> generations_;  // of each slot
  std::uint64_t next_seq_ = 0;
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Posting>, KeyHash> index_;
  // The list that postings were last added to; map entries never move, and
  // it is forgotten whenever entries are erased.
  std::vector<Posting>* last_list_ = nullptr;
  std::pair<std::uint64_t, std::uint64_t> last_key_;
  std::uint64_t stale_postings_ = 0;
  std::uint64_t total_postings_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> scope_counts_;
  // The occupied slots of each scope by (inserted_at_ms, slot): the per-scope
  // cap evicts the first without scanning the ring.
  std::unordered_map<std::uint64_t, SlotOrder> scope_slots_;
  SlotOrder::node_type spare_order_node_;  // reused: a full scope drops one entry per insert and adds one
  std::unordered_map<std::string, std::vector<std::string>> sessions_;
  std::unordered_map<std::string, KeyStats> key_stats_;
  std::list<std::string> key_lru_;  // least recently used first
};

}  // namespace drelvo::core
