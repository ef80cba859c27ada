#include "transport/caller_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/detail/scheduler_thread_info.hpp>
#include <boost/version.hpp>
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

// io_context::poll() builds its thread state, and with it the memory cache,
// afresh on every call. Polling through the scheduler's own step keeps one
// thread state per thread instead; the step and the mutex are private.
static_assert(BOOST_VERSION == 108100, "poll_with_cache follows Boost 1.81's scheduler::poll");
using Scheduler = asio::detail::scheduler;
using ThreadState = asio::detail::scheduler_thread_info;
using SchedulerMutex = asio::detail::conditionally_enabled_mutex;
using PollStep = std::size_t (Scheduler::*)(SchedulerMutex::scoped_lock&, ThreadState&,
                                            const boost::system::error_code&);

template <PollStep Step, SchedulerMutex Scheduler::*Mutex, asio::detail::scheduler_task* Scheduler::*Task>
struct SchedulerInternals {
  friend std::size_t poll_step(Scheduler& s, SchedulerMutex::scoped_lock& lock, ThreadState& state) {
    return (s.*Step)(lock, state, boost::system::error_code());
  }
  friend SchedulerMutex& scheduler_mutex(Scheduler& s) { return s.*Mutex; }
  // Set once the context has a reactor; read without the lock by the
  // loop's thread, which is the one that makes it.
  friend bool has_task(const Scheduler& s) { return s.*Task != nullptr; }
};
template struct SchedulerInternals<&Scheduler::do_poll_one, &Scheduler::mutex_, &Scheduler::task_>;
std::size_t poll_step(Scheduler& s, SchedulerMutex::scoped_lock& lock, ThreadState& state);
SchedulerMutex& scheduler_mutex(Scheduler& s);
bool has_task(const Scheduler& s);

using CallStack = asio::detail::call_stack<asio::detail::thread_context, asio::detail::thread_info_base>;

// The thread's lasting state; `polling` while a caller loop runs handlers
// with it, when a loop driven from one of those handlers needs its own.
struct HeldState {
  HeldState() { state.private_outstanding_work = 0; }
  ThreadState state;
  bool polling = false;
};

thread_local HeldState t_held;

// The key under which a RecyclingScope offers the state: no scheduler's, so
// that nothing takes the thread for one of their loops.
asio::detail::thread_context g_scope_key;

// Runs the ready handlers as io_context::poll() does.
void poll_with_cache(Scheduler& s, HeldState& held) {
  struct Polling {
    bool& flag;
    explicit Polling(bool& f) : flag(f) { flag = true; }
    ~Polling() { flag = false; }
  } polling(held.polling);
  CallStack::context context(&s, held.state);
  SchedulerMutex::scoped_lock lock(scheduler_mutex(s));
  while (poll_step(s, lock, held.state) != 0) lock.lock();
}

}  // namespace

RecyclingScope::RecyclingScope() {
  if (asio::detail::thread_context::top_of_thread_call_stack() == nullptr) context_.emplace(&g_scope_key, t_held.state);
}

// The engine is built at once, so that a loop that cannot get its
// descriptors fails when leased, not in the middle of a call.
CallerLoop::CallerLoop() : scheduler_(asio::use_service<Scheduler>(io_)) {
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
  HeldState& held = t_held;
  for (;;) {
    if (held.polling) {
      io_.poll();
    } else {
      poll_with_cache(scheduler_, held);
    }
    if (done) return true;
    if (until && Clock::now() >= *until) return false;
    // Only a context that has had a timer or a socket has a reactor; once
    // made, it stays for the context's life.
    if (reactor_fd_ < 0 && has_task(scheduler_) && asio::has_service<asio::detail::epoll_reactor>(io_))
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
