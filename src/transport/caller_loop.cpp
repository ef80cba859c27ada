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
  engine_ = std::make_unique<CurlEngine>(asio::any_io_executor(io_.get_executor()));
}

CallerLoop::~CallerLoop() = default;

CurlEngine& CallerLoop::engine() { return *engine_; }

bool CallerLoop::run(const bool& done, std::optional<Clock::time_point> until) {
  Driving driving(this);
  if (io_.stopped()) io_.restart();
  while (!done) {
    if (!until) {
      io_.run_one();
    } else if (io_.run_one_until(*until) == 0 && Clock::now() >= *until) {
      break;
    }
  }
  return done;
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
