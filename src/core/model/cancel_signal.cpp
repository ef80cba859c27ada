/*
 * Keeps a flag and a callback list under one mutex, so a callback is either queued before the
 * signal fires or run by the thread that registers it, and cannot fall between the two.
 */
#include "core/model/cancel_signal.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace drelvo::core {

struct CancelSignal::State {
  std::atomic<bool> fired{false};
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex);
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
      if (it->first == id) {
        callbacks.erase(it);
        return;
      }
    }
  }
};

CancelSignal::CancelSignal() : state_(std::make_shared<State>()) {}

void CancelSignal::fire() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
  {
    std::lock_guard lock(state_->mutex);
    // Later calls stop here, so the callbacks run once.
    if (state_->fired.exchange(true)) return;
    run.swap(state_->callbacks);
  }
  // Runs unlocked: a callback may itself register or reset, which would lock the same mutex again.
  for (auto& [id, fn] : run) fn();
}

bool CancelSignal::is_cancelled() const { return state_->fired.load(std::memory_order_acquire); }

CancelSignal::Registration CancelSignal::on_fire(std::function<void()> fn) const {
  Registration reg;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->fired.load()) {
      reg.id_ = state_->next_id++;
      reg.state_ = state_;
      state_->callbacks.emplace_back(reg.id_, std::move(fn));
      return reg;
    }
  }
  // Already fired: `reg` stays empty, as nothing is left to remove.
  fn();
  return reg;
}

void CancelSignal::Registration::reset() {
  if (state_) {
    static_cast<CancelSignal::State*>(state_.get())->remove(id_);
    state_.reset();
  }
}

}  // namespace drelvo::core
