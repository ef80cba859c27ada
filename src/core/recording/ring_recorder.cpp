#include "core/recording/ring_recorder.hpp"

#include "core/recording/recording.hpp"

#include <limits>
#include <stdexcept>

namespace drelvo::core {

RingRecorder::RingRecorder(std::uint64_t capacity) : capacity_(capacity) {
  if (capacity == 0) throw std::invalid_argument("RingRecorder capacity must be > 0");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  max_in_flight_ = capacity > kMax / 2 ? kMax : capacity * 2;
}

namespace {

// Kept nowhere rather than kept with a credential in it (the line the
// recording is checked on always reads back).
bool redacted(Recording& recording) {
  try {
    redact_recording_credentials(recording);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void RingRecorder::push_ring(Recording recording) {
  if (!redacted(recording)) return;
  if (ring_.size() >= capacity_) {
    ring_.pop_front();
    ++ring_evictions_;
  }
  ring_.push_back(std::move(recording));
}

// Ids of finished calls stay queued behind an older call still in flight;
// once they outnumber the calls in flight, they go, so that the queue stays
// bounded by the in-flight limit whatever one slow call does.
void RingRecorder::drop_stale_ids() {
  if (order_.size() <= 2 * in_flight_.size() + 64) return;
  std::erase_if(order_, [&](const std::string& id) { return !in_flight_.contains(id); });
}

Recording& RingRecorder::get_or_create(const std::string& call_id) {
  if (auto it = in_flight_.find(call_id); it != in_flight_.end()) return it->second;
  while (!order_.empty() && !in_flight_.contains(order_.front())) order_.pop_front();
  drop_stale_ids();
  while (in_flight_.size() >= max_in_flight_ && !order_.empty()) {
    auto node = in_flight_.extract(order_.front());
    order_.pop_front();
    if (node.empty()) continue;
    Recording& forced = node.mapped();
    if (forced.outcome.status == OutcomeStatus::Pending) forced.outcome.status = OutcomeStatus::Incomplete;
    forced.complete = false;
    ++in_flight_evictions_;
    push_ring(std::move(forced));
  }
  order_.push_back(call_id);
  return in_flight_.emplace(call_id, placeholder_recording(call_id)).first->second;
}

void RingRecorder::submit(RecorderEvent event) {
  // Records are built before the lock, which is held only for short steps.
  settle_event(event);
  Recording done;
  {
    std::lock_guard lock(mutex_);
    if (finished_.contains(event.call_id)) return;
    const std::string call_id = event.call_id;
    Recording& rec = get_or_create(call_id);
    if (!apply_event(rec, std::move(event)) || !recording_finished(rec)) return;
    auto node = in_flight_.extract(call_id);
    node.mapped().complete = true;
    finished_.add(call_id);
    done = std::move(node.mapped());
  }
  // The credentials are looked for outside the lock; the ring takes the result.
  if (!redacted(done)) return;
  std::lock_guard lock(mutex_);
  push_ring(std::move(done));
}

void RingRecorder::flush() {}

std::optional<std::string> RingRecorder::try_flush() {
  flush();
  return std::nullopt;
}

std::vector<Recording> RingRecorder::recordings() const {
  std::lock_guard lock(mutex_);
  return {ring_.begin(), ring_.end()};
}

std::uint64_t RingRecorder::ring_evictions() const {
  std::lock_guard lock(mutex_);
  return ring_evictions_;
}

std::uint64_t RingRecorder::in_flight_evictions() const {
  std::lock_guard lock(mutex_);
  return in_flight_evictions_;
}

std::size_t RingRecorder::in_flight_count() const {
  std::lock_guard lock(mutex_);
  return in_flight_.size();
}

std::size_t RingRecorder::queued_ids() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace drelvo::core
