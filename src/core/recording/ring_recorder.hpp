// The recorder that keeps recordings in memory: at most `capacity` finished
// ones, oldest dropped first, and at most twice that many in flight, the
// oldest forced out as incomplete. Storage grows with use, not with the
// capacity asked for. A flush changes nothing: finished recordings are in
// the ring already, and calls in flight are moved there whole when they end.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/fork_safe_mutex.hpp"
#include "core/recording/recording_events.hpp"

namespace drelvo::core {

class RingRecorder final : public EventRecorder {
 public:
  static constexpr std::uint64_t kDefaultCapacity = 2048;

  // `capacity` must be > 0 (callers check; 0 is a programming error).
  explicit RingRecorder(std::uint64_t capacity = kDefaultCapacity);

  void flush() override;
  std::optional<std::string> try_flush() override;

  // Copies for inspection, oldest first.
  std::vector<Recording> recordings() const;
  std::uint64_t ring_evictions() const;
  std::uint64_t in_flight_evictions() const;
  std::size_t in_flight_count() const;
  // Call ids queued in creation order, stale ones included.
  std::size_t queued_ids() const;

 protected:
  void submit(RecorderEvent event) override;

 private:
  Recording& get_or_create(const std::string& call_id);
  void push_ring(Recording recording);
  void drop_stale_ids();

  mutable ForkSafeMutex mutex_;
  std::uint64_t capacity_;
  std::uint64_t max_in_flight_;
  std::deque<std::string> order_;
  std::unordered_map<std::string, Recording> in_flight_;
  std::deque<Recording> ring_;
  FinishedCalls finished_;
  std::uint64_t ring_evictions_ = 0;
  std::uint64_t in_flight_evictions_ = 0;
};

}  // namespace drelvo::core
