#include "transport/caller_loop.hpp"

#include <mutex>
#include <vector>

#include "transport/curl_engine.hpp"
#include "transport/process_once.hpp"
#include "transport/runtime.hpp"

namespace drelvo::transport {
namespace {

thread_local CallerLoop* t_driving = nullptr;

// Idle loops, the most recently returned last. A forked child starts with
// none: the parent's loops, their sockets and epoll sets stay the parent's.
struct FreeLoops {
  std::mutex mutex;
  std::vector<CallerLoop*> idle;
};

ProcessOnce<FreeLoops> g_free;

FreeLoops& free_loops() {
  return g_free.get([] { return new FreeLoops(); });
}

// Keeps at most this many idle loops (each holds its connections).
constexpr std::size_t kMaxIdle = 64;

class Driving {
 public:
  explicit Driving(CallerLoop* loop) : previous_(t_driving) { t_driving = loop; }
  ~Driving() { t_driving = previous_; }
  Driving(const Driving&) = delete;
  Driving& operator=(const Driving&) = delete;

 private:
  CallerLoop* previous_;
};

}  // namespace

// The engine is built at once, so that a loop that cannot get its
// descriptors fails when leased, not in the middle of a call.
CallerLoop::CallerLoop() {
  ensure_curl_global();
  engine_ = std::make_unique<CurlEngine>(asio::any_io_executor(io_.get_executor()), CurlEngine::Spares::Own);
}

// The engine goes first: its sockets are registered with the context.
CallerLoop::~CallerLoop() { engine_.reset(); }

CurlEngine& CallerLoop::engine() { return *engine_; }

// One io_context::run() for the whole wait, rather than a poll per wake-up:
// Asio recycles coroutine frames and handlers through the memory of the run
// that executes them, which lasts as long as the run.
bool CallerLoop::run(const bool& done, std::optional<Clock::time_point> until) {
  if (done) return true;
  Driving driving(this);
  struct Limit {
    std::optional<Clock::time_point>& slot;
    Limit(std::optional<Clock::time_point>& s, std::optional<Clock::time_point> until) : slot(s) { slot = until; }
    ~Limit() { slot.reset(); }
  } limit(run_until_, until);
  io_.restart();
  if (until && (!slice_end_ || *slice_end_ > *until)) arm_slice(*until);
  try {
    io_.run();
  } catch (...) {
    broken_ = true;
    throw;
  }
  return done;
}

void CallerLoop::arm_slice(Clock::time_point end) {
  slice_end_ = end;
  slice_.expires_at(end);
  slice_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    slice_end_.reset();
    if (!run_until_) return;
    if (Clock::now() >= *run_until_) {
      io_.stop();
    } else {
      arm_slice(*run_until_);
    }
  });
}

LoopLease& LoopLease::operator=(LoopLease&& o) noexcept {
  if (this != &o) {
    LoopLease gone(loop_);
    loop_ = o.loop_;
    o.loop_ = nullptr;
  }
  return *this;
}

LoopLease::~LoopLease() {
  if (!loop_) return;
  if (loop_->broken()) {
    delete loop_;
    return;
  }
  auto& pool = free_loops();
  {
    std::lock_guard lock(pool.mutex);
    if (pool.idle.size() < kMaxIdle) {
      pool.idle.push_back(loop_);
      return;
    }
  }
  delete loop_;
}

LoopLease lease_caller_loop() {
  auto& pool = free_loops();
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      CallerLoop* loop = pool.idle.back();
      pool.idle.pop_back();
      return LoopLease(loop);
    }
  }
  return LoopLease(new CallerLoop());
}

CallerLoop* driving_loop() { return t_driving; }

asio::any_io_executor local_executor() {
  if (t_driving) return t_driving->executor();
  return runtime_executor();
}

}  // namespace drelvo::transport
