#include "transport/caller_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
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

// The descriptor of a context's reactor, which is ready whenever one of the
// reactor's own waits (a timer, a socket) is; Asio keeps it private.
template <int asio::detail::epoll_reactor::*Field>
struct ReactorDescriptor {
  friend int reactor_descriptor(asio::detail::epoll_reactor& reactor) { return reactor.*Field; }
};
template struct ReactorDescriptor<&asio::detail::epoll_reactor::epoll_fd_>;
int reactor_descriptor(asio::detail::epoll_reactor& reactor);

}  // namespace

// The engine is built at once, so that a loop that cannot get its
// descriptors fails when leased, not in the middle of a call.
CallerLoop::CallerLoop() {
  ensure_curl_global();
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) throw boost::system::system_error(errno, boost::system::system_category(), "eventfd");
  try {
    engine_ = std::make_unique<CurlEngine>(asio::any_io_executor(io_.get_executor()), true);
  } catch (...) {
    ::close(wake_fd_);
    throw;
  }
}

CallerLoop::~CallerLoop() {
  engine_.reset();
  ::close(wake_fd_);
}

void CallerLoop::interrupt() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

CurlEngine& CallerLoop::engine() { return *engine_; }

bool CallerLoop::run(const bool& done, std::optional<Clock::time_point> until) {
  Driving driving(this);
  if (io_.stopped()) io_.restart();
  for (;;) {
    io_.poll();
    if (done) return true;
    if (until && Clock::now() >= *until) return false;
    // Only a context that has had a timer or a socket has a reactor; once
    // made, it stays for the context's life.
    if (reactor_fd_ < 0 && asio::has_service<asio::detail::epoll_reactor>(io_))
      reactor_fd_ = reactor_descriptor(asio::use_service<asio::detail::epoll_reactor>(io_));
    std::array<pollfd, 2> extra{pollfd{wake_fd_, POLLIN, 0}, pollfd{reactor_fd_, POLLIN, 0}};
    engine_->wait(until, std::span(extra.data(), reactor_fd_ < 0 ? 1 : 2));
    if (extra[0].revents != 0) {
      std::uint64_t n = 0;
      [[maybe_unused]] auto r = ::read(wake_fd_, &n, sizeof n);
    }
  }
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
