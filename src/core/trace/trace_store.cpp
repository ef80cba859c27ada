/*
 * Keeps traced calls in two structures that age separately: a queue of records that the reports
 * read, and a ring of slots that the prefix lookup searches through postings. An insert fills the
 * next slot, posts its blocks and appends the record, evicting on either side when a cap is
 * reached. Emptying or refilling a slot raises its generation, which invalidates its old postings
 * without searching the lists; a rebuild removes them once they pass a quarter of the total. The
 * private helpers take no lock, so the public methods must hold it around them.
 */
#include "core/trace/trace_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/model/saturating.hpp"

namespace drelvo::core {
namespace {

// Stops at the first difference, so later equal blocks do not count: [A,B,C] against [A,B,D,C]
// gives 2.
std::uint32_t common_blocks(const std::vector<Hash128>& a, const std::vector<Hash128>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<std::uint32_t>(std::min<std::size_t>(i, std::numeric_limits<std::uint32_t>::max()));
}

// Picks the nearest rank without interpolating. For 4 values, q = 0.5 gives 1.5, rounded to index
// 2, and q = 0.95 gives 2.85, rounded to index 3. The input must be sorted and not empty, since n
// - 1 would wrap at zero.
std::uint64_t percentile(const std::vector<std::uint64_t>& sorted, double q) {
  const std::size_t n = sorted.size();
  const auto at = static_cast<std::size_t>(std::llround(static_cast<double>(n - 1) * q));
  return sorted[std::min(at, n - 1)];
}

}  // namespace

// Both caps are raised to at least 1: insert divides by cap_ to choose a slot and takes the front
// of the queue once the cap is reached.
TraceStore::TraceStore(std::size_t cap, std::size_t per_scope_cap)
    : cap_(std::max<std::size_t>(cap, 1)), per_scope_cap_(std::max<std::size_t>(per_scope_cap, 1)) {
  reset_index();
}

void TraceStore::reset_index() {
  slots_.assign(cap_, IndexSlot{});
  // Generations may restart at zero only because the index is emptied in the same call; a posting
  // left behind could otherwise match a new slot.
  generations_.assign(cap_, 0);
  next_seq_ = 0;
  index_.clear();
  last_list_ = nullptr;
  stale_postings_ = 0;
  total_postings_ = 0;
  scope_counts_.clear();
  scope_slots_.clear();
}

// The entry must be the exact pair that was remembered, or nothing is removed. The extracted node
// is kept so that the next remember_slot_order can reuse its allocation.
void TraceStore::forget_slot_order(std::uint64_t scope, std::pair<std::uint64_t, std::size_t> entry) {
  SlotOrder& order = scope_slots_[scope];
  if (auto node = order.extract(entry)) spare_order_node_ = std::move(node);
}

void TraceStore::remember_slot_order(std::uint64_t scope, std::pair<std::uint64_t, std::size_t> entry) {
  SlotOrder& order = scope_slots_[scope];
  if (spare_order_node_.empty()) {
    order.insert(entry);
    return;
  }
  spare_order_node_.value() = entry;
  order.insert(std::move(spare_order_node_));
  spare_order_node_ = {};
}

// The slot must be filled and its generation raised before this call, because each posting copies
// both. The key holds only the low half of the hash; the high half travels in the posting for the
// lookup to compare.
void TraceStore::add_postings(std::size_t pos) {
  const IndexSlot& s = slots_[pos];
  const auto blocks = static_cast<std::uint32_t>(std::min<std::size_t>(s.block_hashes.size(), std::numeric_limits<std::uint32_t>::max()));
  for (std::size_t i = 0; i < s.block_hashes.size(); ++i) {
    const std::pair<std::uint64_t, std::uint64_t> key{s.scope, s.block_hashes[i].low};
    // Slots of one conversation share their leading blocks: a rebuild meets
    // the same key slot after slot.
    if (!last_list_ || last_key_ != key) {
      last_list_ = &index_[key];
      last_key_ = key;
    }
    last_list_->push_back(Posting{static_cast<std::uint32_t>(pos), generations_[pos], static_cast<std::uint32_t>(i),
                                  blocks, s.block_hashes[i].high, s.inserted_at_ms});
  }
  total_postings_ += s.block_hashes.size();
}

// The order entry and the stale count are taken from the slot's contents, so both come before the
// reset. The scope's count is left to the caller.
void TraceStore::empty_slot(std::size_t pos) {
  IndexSlot& s = slots_[pos];
  if (s.occupied) {
    forget_slot_order(s.scope, {s.inserted_at_ms, pos});
    // Its postings are stale from now on, whether a lookup meets them or not.
    stale_postings_ += s.block_hashes.size();
  }
  s = IndexSlot{};
  ++generations_[pos];
}

void TraceStore::insert(TraceRecord record) {
  std::vector<Hash128> hashes;
  hashes.reserve(record.fingerprint.block_hashes.size());
  for (const auto& text : record.fingerprint.block_hashes) hashes.push_back(parse_hash128_hex(text));
  insert(std::move(record), std::move(hashes));
}

void TraceStore::insert(TraceRecord record, std::vector<Hash128> hashes) {
  std::lock_guard lock(mutex_);
  const std::uint64_t scope = record.scope;

  auto& count = scope_counts_[scope];
  // A full scope gives up its slot with the earliest start time, which need not be the one
  // inserted first. Only the index loses it: the record stays in the queue and still counts in the
  // reports.
  if (count >= per_scope_cap_) {
    const auto& occupied = scope_slots_[scope];
    if (!occupied.empty()) {
      empty_slot(occupied.begin()->second);
      if (count > 0) --count;
    }
  }
  // The ring position ignores which slot was just emptied. With a cap of 4, the fifth insert
  // returns to slot 0 and displaces its occupant, whatever scope that belongs to.
  const std::size_t pos = next_seq_ % cap_;
  ++next_seq_;
  IndexSlot& slot = slots_[pos];
  if (slot.occupied) {
    auto& old = scope_counts_[slot.scope];
    if (old > 0) --old;
    forget_slot_order(slot.scope, {slot.inserted_at_ms, pos});
    stale_postings_ += slot.block_hashes.size();
  }
  // Raised before add_postings, so that the new postings carry the new number and those of the
  // previous occupant stop matching.
  ++generations_[pos];
  slot = IndexSlot{true, std::move(hashes), record.session_id, scope, record.fingerprint.len_bytes, record.started_at_ms};
  ++scope_counts_[scope];
  remember_slot_order(scope, {record.started_at_ms, pos});
  add_postings(pos);

  if (records_.size() >= cap_) {
    const auto& dropped = records_.front();
    if (dropped->session_id) {
      auto it = sessions_.find(*dropped->session_id);
      if (it != sessions_.end()) {
        std::erase(it->second, dropped->call_id);
        if (it->second.empty()) sessions_.erase(it);
      }
    }
    records_.pop_front();
  }
  // Has to precede the next line, which moves the record away.
  if (record.session_id) sessions_[*record.session_id].push_back(record.call_id);
  records_.push_back(std::make_shared<const TraceRecord>(std::move(record)));
  rebuild_check();
}

// A common prefix must start at the first block, so only postings at position 0 are candidates.
// The longest match wins, and the newer one on a tie.
LcpLookup TraceStore::longest_prefix(std::uint64_t scope, const RawFingerprint& current, std::uint64_t now_ms,
                                     std::uint64_t window_ms) {
  std::lock_guard lock(mutex_);
  LcpLookup out;
  if (current.block_hashes.empty()) return out;
  const Hash128 first = current.block_hashes.front();
  const std::size_t current_blocks = current.block_hashes.size();
  const Posting* best = nullptr;
  std::uint32_t best_count = 0;
  auto it = index_.find({scope, first.low});
  if (it != index_.end()) {
    for (const Posting& p : it->second) {
      if (p.position != 0) continue;
      if (generations_[p.slot] != p.generation) continue;  // counted stale when its slot was emptied
      // The generation still holds, so the slot is occupied, of this scope
      // (the key's), and its first block is this posting's.
      if (p.high != first.high) continue;
      // A posting dated after now_ms gets age 0 instead of a wrapped, huge one. An age equal to
      // the window is still accepted.
      const std::uint64_t age = now_ms > p.inserted_at_ms ? now_ms - p.inserted_at_ms : 0;
      if (age > window_ms) {
        out.expired_seen = true;
        continue;
      }
      const bool newer = best && p.inserted_at_ms > best->inserted_at_ms;
      // The shorter block count limits what a candidate can reach. With a best of 5, an older slot
      // of 5 blocks is skipped, while a newer one is compared because a tie would make it win.
      if (best && !newer && std::min<std::size_t>(p.slot_blocks, current_blocks) <= best_count) continue;
      const std::uint32_t count =
          current_blocks == 1 ? 1 : common_blocks(slots_[p.slot].block_hashes, current.block_hashes);
      if (!best || count > best_count || (count == best_count && newer)) {
        best = &p;
        best_count = count;
      }
    }
  }
  if (best) {
    const IndexSlot& s = slots_[best->slot];
    out.match = LcpMatch{s.session_id, s.inserted_at_ms, s.len_bytes, best_count,
                         std::uint64_t{best_count} * current.block_size};
    // An expired candidate is reported only when no live one matched.
    out.expired_seen = false;
  }
  // Comes after the last use of best, which points into a posting list that a rebuild clears.
  rebuild_check();
  return out;
}

void TraceStore::rebuild_check() {
  // With 100 postings, 25 stale ones are tolerated and the 26th triggers the rebuild.
  if (total_postings_ == 0 || 4 * stale_postings_ <= total_postings_) return;
  // The lists keep their storage through a rebuild; only keys left without
  // postings are dropped.
  for (auto& [key, list] : index_) list.clear();
  total_postings_ = 0;
  for (std::size_t pos = 0; pos < slots_.size(); ++pos)
    if (slots_[pos].occupied) add_postings(pos);
  last_list_ = nullptr;
  std::erase_if(index_, [](const auto& entry) { return entry.second.empty(); });
  stale_postings_ = 0;
}

bool TraceStore::has_scope(std::uint64_t scope) const {
  std::lock_guard lock(mutex_);
  // Counts fall to zero but their entries stay, so a scope remains known after its slots are
  // evicted, until clear.
  return scope_counts_.contains(scope);
}

std::vector<TraceStats> TraceStore::aggregate(const TraceFilter& filter) const {
  std::lock_guard lock(mutex_);
  struct Group {
    TraceStats stats;
    std::vector<std::uint64_t> ttft;
    std::uint64_t lcp_upper_sum = 0;
  };
  // The ordered map also fixes the output order: by provider, then by model.
  std::map<std::pair<std::string, std::string>, Group> groups;
  for (const auto& r : records_) {
    if (!trace_filter_passes(filter, *r)) continue;
    Group& g = groups[{r->provider, r->model}];
    TraceStats& s = g.stats;
    s.requests = saturating_add_u64(s.requests, 1);
    if (r->usage.input_total) s.input_tokens_total = saturating_add_u64(s.input_tokens_total, *r->usage.input_total);
    if (r->usage.cache_read) s.claimed_cache_read_total = saturating_add_u64(s.claimed_cache_read_total, *r->usage.cache_read);
    if (r->usage.cache_write) s.claimed_cache_write_total = saturating_add_u64(s.claimed_cache_write_total, *r->usage.cache_write);
    if (r->verdict) {
      auto& n = s.verdict_counts[std::string(verdict_kind_name(r->verdict->kind))];
      n = saturating_add_u64(n, 1);
    }
    if (r->error) s.errors = saturating_add_u64(s.errors, 1);
    if (r->ttft_ms) g.ttft.push_back(*r->ttft_ms);
    if (r->lcp_token_upper) g.lcp_upper_sum = saturating_add_u64(g.lcp_upper_sum, *r->lcp_token_upper);
  }
  std::vector<TraceStats> out;
  out.reserve(groups.size());
  for (auto& [key, g] : groups) {
    TraceStats& s = g.stats;
    s.provider = key.first;
    s.model = key.second;
    // Without input tokens the rates stay absent, which avoids dividing by zero. A group with 300
    // claimed of 1200 gets 0.25.
    if (s.input_tokens_total != 0) {
      const auto total = static_cast<double>(s.input_tokens_total);
      s.reported_hit_rate = static_cast<double>(s.claimed_cache_read_total) / total;
      if (g.lcp_upper_sum != 0) s.client_upper_bound_hit_rate = static_cast<double>(g.lcp_upper_sum) / total;
    }
    if (!g.ttft.empty()) {
      std::sort(g.ttft.begin(), g.ttft.end());
      s.ttft_p50_ms = percentile(g.ttft, 0.5);
      s.ttft_p95_ms = percentile(g.ttft, 0.95);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<SessionChainView> TraceStore::session_chain(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || it->second.empty()) return std::nullopt;
  std::vector<const TraceRecord*> chain;
  for (const auto& id : it->second) {
    auto r = std::find_if(records_.begin(), records_.end(), [&](const auto& rec) { return rec->call_id == id; });
    if (r != records_.end()) chain.push_back(r->get());
  }
  SessionChainView view;
  view.session_id = session_id;
  view.record_ids = it->second;
  view.prefix_stability = 1.0;
  std::uint64_t lcp_sum = 0;
  std::uint64_t len_sum = 0;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const TraceRecord& e = *chain[i - 1];
    const TraceRecord& l = *chain[i];
    const auto& a = e.fingerprint.block_hashes;
    const auto& b = l.fingerprint.block_hashes;
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    const std::uint64_t bytes = common * std::max<std::uint64_t>(e.fingerprint.block_size, 1);
    lcp_sum = saturating_add_u64(lcp_sum, bytes);
    len_sum = saturating_add_u64(len_sum, e.fingerprint.len_bytes);
    // A break means the later request did not repeat all blocks of the earlier one: [A,B] followed
    // by [A,B,C] is none, [A,B] followed by [A,C] is one.
    if (common < a.size()) view.breaks.push_back(ChainBreak{l.call_id, e.call_id, bytes, false, BreakKind::Unknown});
  }
  // Weighted by length, so long requests count for more. Whole blocks can exceed the length: two
  // common blocks of 64 against 100 bytes give 1.28, cut to 1. A single record keeps 1.0.
  if (chain.size() >= 2 && len_sum != 0)
    view.prefix_stability = std::min(static_cast<double>(lcp_sum) / static_cast<double>(len_sum), 1.0);
  return view;
}

std::string TraceStore::export_jsonl() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& r : records_) {
    out += serialize_trace_record(*r);
    out += '\n';
  }
  return out;
}

KeyStep TraceStore::advance_key(const std::string& key, std::uint64_t lcp_bytes, std::uint64_t len_bytes) {
  std::lock_guard lock(mutex_);
  auto it = key_stats_.find(key);
  if (it == key_stats_.end()) {
    // The map and the list must hold the same keys, so both drop the least recently used one; the
    // map goes first because it reads the key from the list.
    if (key_stats_.size() >= cap_) {
      key_stats_.erase(key_lru_.front());
      key_lru_.pop_front();
    }
    key_lru_.push_back(key);
    it = key_stats_.emplace(key, KeyStats{0, 0, std::prev(key_lru_.end())}).first;
  } else {
    // Splicing moves the node without invalidating the iterator stored in the map.
    key_lru_.splice(key_lru_.end(), key_lru_, it->second.lru);
  }
  KeyStats& k = it->second;
  // A key's first call has no previous length and is not stable. After a request of 1000 bytes, a
  // prefix of 950 is stable and one of 949 is not.
  KeyStep out;
  // The products in long double (64-bit mantissa) cannot overflow.
  out.prefix_stable = k.prev_len_bytes != 0 &&
                      static_cast<long double>(lcp_bytes) * 100 >= static_cast<long double>(k.prev_len_bytes) * 95;
  if (k.count < std::numeric_limits<std::uint32_t>::max()) ++k.count;
  out.step = k.count;
  // Overwritten only after the test above, which needs the previous request's length.
  k.prev_len_bytes = len_bytes;
  return out;
}

void TraceStore::clear() {
  std::lock_guard lock(mutex_);
  reset_index();
  records_.clear();
  sessions_.clear();
  key_stats_.clear();
  key_lru_.clear();
}

std::size_t TraceStore::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t TraceStore::index_postings() const {
  std::lock_guard lock(mutex_);
  return total_postings_;
}

std::size_t TraceStore::step_keys() const {
  std::lock_guard lock(mutex_);
  return key_stats_.size();
}

}  // namespace drelvo::core
