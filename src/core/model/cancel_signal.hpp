// CancelSignal: the cancellation token of one call. Copies share one state;
// any holder may fire it from any thread, and firing is permanent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace drelvo::core {

class CancelSignal {
 public:
  CancelSignal();

  void fire() const;
  bool is_cancelled() const;

  // Removes its callback when destroyed (or when `reset`); a callback that is
  // already running is not waited for.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
    Registration& operator=(Registration&& o) noexcept {
      reset();
      state_ = std::move(o.state_);
      id_ = o.id_;
      return *this;
    }
    ~Registration() { reset(); }
    void reset();

   private:
    friend class CancelSignal;
    std::shared_ptr<void> state_;
    std::uint64_t id_ = 0;
  };

  // Runs `fn` once when the signal fires, at once (on this thread) when it
  // already has. `fn` may run on whichever thread fires the signal.
  Registration on_fire(std::function<void()> fn) const;

  bool same_as(const CancelSignal& o) const { return state_ == o.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace drelvo::core
