#include "transport/curl_engine.hpp"

#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <unordered_map>
#include <vector>

#include "core/model/core_error.hpp"
#include "transport/caller_loop.hpp"
#include "transport/easy_handle.hpp"
#include "transport/process_once.hpp"
#include "transport/runtime.hpp"

namespace drelvo::transport {
namespace {

constexpr std::size_t kSpareShared = 64;
constexpr std::size_t kSpareOwn = 8;

int close_engine_socket(void* engine, curl_socket_t s);

}  // namespace

std::shared_ptr<Transfer> make_transfer(const PreparedRequest& request, const TransferOptions& options,
                                        CurlEngine& engine) {
  auto t = std::make_shared<Transfer>();
  EasyHandlePtr handle = engine.take_handle(request.url);
  if (!handle) throw setup_error("curl could not create a transfer");
  t->easy_ = handle->easy;
  t->collect_success_ = options.collect_success_body;
  t->collect_limit_ = options.max_collected_body;
  handle->transfer = t.get();
  handle->error_buffer[0] = '\0';
  set_up_for(*handle, request, options.limits, t->request_body_size_);
  t->handle_ = std::move(handle);
  return t;
}

struct CurlEngine::Impl {
  struct Socket {
    explicit Socket(const asio::any_io_executor& ex) : descriptor(ex) {}
    asio::posix::stream_descriptor descriptor;
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool alive = true;
  };

  Impl(asio::any_io_executor ex, Spares spares) : strand(std::move(ex)), timer(strand), own_spares(spares == Spares::Own) {}
  ~Impl();

  // Runs one handler at a time: every curl call is made through it.
  asio::any_io_executor strand;
  // curl's timer. It is armed for the earliest time curl has asked for and
  // left alone when curl asks for a later one or none (it then finds nothing
  // due, or re-arms), so that a transfer does not cancel and re-arm it at
  // each of curl's many updates.
  asio::steady_timer timer;
  std::optional<Clock::time_point> due;
  std::optional<Clock::time_point> armed;
  std::uint64_t armed_turn = 0;
  CURLM* multi = nullptr;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  // Work noticed inside a curl call, done as soon as that call returns
  // (curl may not be re-entered from its callbacks): an immediate timeout
  // call, and sockets found ready when their waits were queued.
  bool timeout_due = false;
  std::vector<std::pair<curl_socket_t, int>> ready_now;
  bool draining = false;

  // Spare handles of an engine that keeps its own, used by its thread only.
  const bool own_spares;
  EasyHandlePool spare;

  void release(Transfer& t) {
    t.easy_ = nullptr;
    if (!t.handle_) return;
    t.handle_->transfer = nullptr;
    t.handle_->drop_large_body();
    if (own_spares) {
      spare.give_back(std::move(t.handle_), kSpareOwn);
      return;
    }
    auto& shared = shared_easy_handles();
    std::lock_guard lock(shared.mutex);
    shared.pool.give_back(std::move(t.handle_), kSpareShared);
  }

  void check_done() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* easy = m->easy_handle;
      const CURLcode code = m->data.result;
      auto it = active.find(easy);
      if (it == active.end()) continue;
      auto t = std::move(it->second);
      active.erase(it);
      curl_multi_remove_handle(multi, easy);
      t->finish(code);
      release(*t);
    }
  }

  void action(curl_socket_t s, int mask) {
    int running = 0;
    curl_multi_socket_action(multi, s, mask, &running);
    check_done();
    drain();
  }

  // Runs what curl's callbacks left for "now" on this thread, instead of
  // through the queue, which would cost a wake-up of another thread each
  // time. Work left after a bounded number of rounds goes to the queue.
  void drain() {
    if (draining) return;
    draining = true;
    for (int round = 0; round < 16 && (timeout_due || !ready_now.empty()); ++round) {
      int running = 0;
      if (timeout_due) {
        timeout_due = false;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        check_done();
      }
      auto batch = std::move(ready_now);
      ready_now.clear();
      for (auto [s, mask] : batch) {
        auto it = sockets.find(s);
        if (it == sockets.end()) continue;
        curl_multi_socket_action(multi, s, mask, &running);
        check_done();
        if (auto again = sockets.find(s); again != sockets.end()) arm(s, again->second);
      }
    }
    draining = false;
    if (timeout_due || !ready_now.empty()) asio::post(strand, [this] { drain(); });
  }

  // Readiness from the reactor.
  void ready(curl_socket_t s, const std::shared_ptr<Socket>& sock, int mask) {
    if (!sock->alive) return;
    int running = 0;
    curl_multi_socket_action(multi, s, mask, &running);
    check_done();
    if (auto it = sockets.find(s); it != sockets.end()) arm(s, it->second);
    drain();
  }

  // Queues the waits curl wants that are not pending yet. A wait completes
  // also when the socket is ready already, so readiness curl left unread is
  // not lost between two waits.
  void arm(curl_socket_t s, const std::shared_ptr<Socket>& sock) {
    if ((sock->want & CURL_POLL_IN) && !sock->reading) {
      sock->reading = true;
      sock->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::bind_executor(strand, [this, s, sock](const boost::system::error_code& ec) {
                                    sock->reading = false;
                                    if (!ec) ready(s, sock, CURL_CSELECT_IN);
                                  }));
    }
    if ((sock->want & CURL_POLL_OUT) && !sock->writing) {
      sock->writing = true;
      sock->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                  asio::bind_executor(strand, [this, s, sock](const boost::system::error_code& ec) {
                                    sock->writing = false;
                                    if (!ec) ready(s, sock, CURL_CSELECT_OUT);
                                  }));
    }
  }

  // A socket stays registered with the reactor from the first time curl
  // wants it until curl closes it, so that a kept connection is not added to
  // and taken out of the reactor's set again for every request it carries.
  // A wait still pending when curl stops wanting the socket is left to end
  // by itself: curl ignores readiness of a socket it no longer watches.
  static int on_socket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<Impl*>(userp);
    auto it = self->sockets.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->sockets.end()) it->second->want = 0;
      return 0;
    }
    if (it == self->sockets.end()) {
      auto sock = std::make_shared<Socket>(self->strand);
      boost::system::error_code ec;
      sock->descriptor.assign(s, ec);
      if (ec) return -1;
      it = self->sockets.emplace(s, std::move(sock)).first;
    }
    it->second->want = what;
    self->arm(s, it->second);
    return 0;
  }

  // Every socket curl closes passes here, so that its number leaves the
  // reactor and the table before the system can give it to a new socket.
  int close_socket(curl_socket_t s) {
    if (auto it = sockets.find(s); it != sockets.end()) {
      it->second->alive = false;
      it->second->descriptor.release();
      sockets.erase(it);
    }
    return ::close(s);
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    self->due.reset();
    if (timeout_ms < 0) return 0;
    if (timeout_ms == 0) {
      // Whoever called curl runs it when the call returns.
      self->timeout_due = true;
      return 0;
    }
    const auto when = Clock::now() + std::chrono::milliseconds(timeout_ms);
    self->due = when;
    if (!self->armed || when < *self->armed) self->arm_timer(when);
    return 0;
  }

  void arm_timer(Clock::time_point when) {
    armed = when;
    const std::uint64_t turn = ++armed_turn;
    timer.expires_at(when);
    timer.async_wait(asio::bind_executor(strand, [this, turn](const boost::system::error_code& ec) {
      if (ec || turn != armed_turn) return;
      armed.reset();
      if (!due) return;
      if (Clock::now() < *due) {
        arm_timer(*due);
        return;
      }
      due.reset();
      action(CURL_SOCKET_TIMEOUT, 0);
    }));
  }
};

CurlEngine::Impl::~Impl() {
  timer.cancel();
  for (auto& [easy, t] : active) {
    curl_multi_remove_handle(multi, easy);
    release(*t);
  }
  active.clear();
  // Out of the reactor first; curl then closes its connections through
  // close_socket, which finds none of them in the table.
  for (auto& [s, sock] : sockets) {
    sock->alive = false;
    sock->descriptor.release();
  }
  sockets.clear();
  if (multi) curl_multi_cleanup(multi);
}

namespace {
int close_engine_socket(void* engine, curl_socket_t s) { return static_cast<CurlEngine::Impl*>(engine)->close_socket(s); }
}  // namespace

CurlEngine::CurlEngine(asio::any_io_executor executor, Spares spares)
    : impl_(std::make_unique<Impl>(std::move(executor), spares)) {
  auto* impl = impl_.get();
  impl->multi = curl_multi_init();
  if (!impl->multi) throw setup_error("curl could not create its multi handle");
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl);
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, 64L);
}

CurlEngine::~CurlEngine() = default;

namespace {

// The global set-up of curl, or why it failed; kept and rethrown. A forked
// child runs it again, like everything process-wide in the transport.
struct CurlGlobal {
  std::string failure;
};

ProcessOnce<CurlGlobal> g_curl_global;

// The engine, or why it could not be built; the failure is kept and
// rethrown. A forked child builds its own: the multi handle, its sockets
// and its strand belong to the parent's runtime.
struct EngineSlot {
  CurlEngine* engine = nullptr;
  std::string failure;
};

ProcessOnce<EngineSlot> g_engine;

}  // namespace

void ensure_curl_global() {
  CurlGlobal& g = g_curl_global.get([] {
    auto* s = new CurlGlobal();
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) s->failure = curl_easy_strerror(rc);
    return s;
  });
  if (!g.failure.empty()) throw setup_error(g.failure);
}

CurlEngine& CurlEngine::instance() {
  EngineSlot& slot = g_engine.get([] {
    auto* s = new EngineSlot();
    try {
      ensure_curl_global();
      s->engine = new CurlEngine(asio::make_strand(runtime().get_executor()));
    } catch (const std::exception& e) {
      s->failure = e.what();
    }
    return s;
  });
  if (!slot.engine) throw setup_error(slot.failure);
  return *slot.engine;
}

std::unique_ptr<EasyHandle> CurlEngine::take_handle(std::string_view url) {
  if (impl_->own_spares) return impl_->spare.take(url, &close_engine_socket, impl_.get());
  auto& shared = shared_easy_handles();
  std::lock_guard lock(shared.mutex);
  return shared.pool.take(url, &close_engine_socket, impl_.get());
}

CurlEngine& CurlEngine::current() {
  if (CallerLoop* loop = driving_loop()) return loop->engine();
  return instance();
}

void CurlEngine::start(std::shared_ptr<Transfer> transfer) {
  transfer->engine_ = this;
  asio::dispatch(impl_->strand, [impl = impl_.get(), t = std::move(transfer)] {
    CURL* easy = t->easy_;
    impl->active.emplace(easy, t);
    if (CURLMcode rc = curl_multi_add_handle(impl->multi, easy); rc != CURLM_OK) {
      impl->active.erase(easy);
      std::snprintf(t->handle_->error_buffer, sizeof t->handle_->error_buffer, "%s", curl_multi_strerror(rc));
      t->finish(CURLE_FAILED_INIT);
      impl->release(*t);
      return;
    }
    impl->drain();
  });
}

void CurlEngine::stop(std::shared_ptr<Transfer> transfer) {
  asio::dispatch(impl_->strand, [impl = impl_.get(), t = std::move(transfer)] {
    auto it = impl->active.find(t->easy_);
    if (it == impl->active.end() || !t->easy_) return;
    impl->active.erase(it);
    curl_multi_remove_handle(impl->multi, t->easy_);
    impl->release(*t);
    impl->drain();
  });
}

void CurlEngine::resume(std::shared_ptr<Transfer> transfer) {
  asio::dispatch(impl_->strand, [impl = impl_.get(), t = std::move(transfer)] {
    if (!t->easy_ || !impl->active.count(t->easy_)) return;
    curl_easy_pause(t->easy_, CURLPAUSE_CONT);
    impl->check_done();
    impl->drain();
  });
}

}  // namespace drelvo::transport
