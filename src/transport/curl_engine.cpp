#include "transport/curl_engine.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

curl_socket_t open_engine_socket(void* engine, curlsocktype purpose, curl_sockaddr* address);
int close_engine_socket(void* engine, curl_socket_t s);

}  // namespace

std::shared_ptr<Transfer> make_transfer(const PreparedRequest& request, const TransferOptions& options,
                                        CurlEngine& engine) {
  auto t = std::make_shared<Transfer>();
  EasyHandlePtr handle = engine.take_handle(request.url);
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
    // What the descriptor referred to when it was registered.
    dev_t device = 0;
    ino_t inode = 0;
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool alive = true;
  };
  using Sockets = std::unordered_map<curl_socket_t, std::shared_ptr<Socket>>;

  Impl(asio::any_io_executor ex, Spares spares)
      : executor(std::move(ex)), timer(executor), own_spares(spares == Spares::Own) {}
  ~Impl();

  // Runs one handler at a time: every curl call is made through it.
  asio::any_io_executor executor;
  // curl's timer. It is armed for the earliest time curl has asked for and
  // left alone when curl asks for a later one or none (it then finds nothing
  // due, or re-arms), so that a transfer does not cancel and re-arm it at
  // each of curl's many updates.
  asio::steady_timer timer;
  std::optional<Clock::time_point> due;
  std::optional<Clock::time_point> armed;
  std::uint64_t armed_turn = 0;
  CURLM* multi = nullptr;
  // Why the multi handle could not be made again after a failure; every
  // later transfer fails with it.
  std::string broken;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
  // Every descriptor registered with the reactor, by number.
  Sockets sockets;
  // The descriptors curl opened for its connections (through
  // open_socket) and has not closed yet. curl closes them only through
  // close_socket, so they may stay registered while a kept connection waits
  // for its next request. Anything else curl watches (the resolver's
  // wake-up pair) it may close without a word, so it leaves the reactor as
  // soon as curl stops watching it.
  std::unordered_set<curl_socket_t> connections;
  // An immediate timeout call noticed inside a curl call, made as soon as
  // that call returns (curl may not be re-entered from its callbacks).
  bool timeout_due = false;
  bool draining = false;
  // Why a callback of the multi handle failed during the current curl call:
  // curl then fails every transfer of the handle, and they end with this.
  std::string callback_failure;

  // Spare handles of an engine that keeps its own, used by its thread only.
  const bool own_spares;
  EasyHandlePool spare;

  // A new multi handle with the engine's callbacks; null, with `broken`
  // saying why, when curl refuses.
  CURLM* open_multi() {
    CURLM* m = curl_multi_init();
    if (!m) {
      broken = "curl could not create its multi handle";
      return nullptr;
    }
    CURLMcode rc = curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    if (rc == CURLM_OK) rc = curl_multi_setopt(m, CURLMOPT_SOCKETDATA, this);
    if (rc == CURLM_OK) rc = curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    if (rc == CURLM_OK) rc = curl_multi_setopt(m, CURLMOPT_TIMERDATA, this);
    if (rc == CURLM_OK) rc = curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 64L);
    if (rc != CURLM_OK) {
      broken = std::string("curl refused to set up its multi handle: ") + curl_multi_strerror(rc);
      curl_multi_cleanup(m);
      return nullptr;
    }
    broken.clear();
    return m;
  }

  void release(Transfer& t, bool reusable = true) {
    t.easy_ = nullptr;
    if (!t.handle_) return;
    t.handle_->transfer = nullptr;
    if (!reusable) {
      t.handle_.reset();
      return;
    }
    if (!t.handle_->drop_large_body()) {
      t.handle_.reset();
      return;
    }
    if (own_spares) {
      spare.give_back(std::move(t.handle_), kSpareOwn);
      return;
    }
    auto& shared = shared_easy_handles();
    std::lock_guard lock(shared.mutex);
    shared.pool.give_back(std::move(t.handle_), kSpareShared);
  }

  // Takes a transfer out of the multi handle; its handle is reused only when
  // curl let it go.
  void remove(CURL* easy, Transfer& t) {
    const CURLMcode rc = curl_multi_remove_handle(multi, easy);
    release(t, rc == CURLM_OK);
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
      t->finish(code);
      remove(easy, *t);
    }
  }

  // After every call of the multi handle: a call that failed, or during
  // which one of the engine's callbacks failed, has left curl unable to go
  // on, so its transfers end at once with the reason, and a new multi
  // handle serves the next ones.
  bool called(CURLMcode rc) {
    if (rc == CURLM_OK && callback_failure.empty()) return true;
    std::string why = callback_failure.empty() ? std::string("curl failed: ") + curl_multi_strerror(rc)
                                               : std::move(callback_failure);
    callback_failure.clear();
    renew(why);
    return false;
  }

  void renew(const std::string& why) {
    auto ending = std::move(active);
    active.clear();
    for (auto& [easy, t] : ending) {
      curl_multi_remove_handle(multi, easy);
      t->finish(CURLE_ABORTED_BY_CALLBACK, why);
      release(*t, false);
    }
    timer.cancel();
    due.reset();
    armed.reset();
    timeout_due = false;
    forget_all();
    // curl closes its cached connections through close_socket.
    curl_multi_cleanup(multi);
    connections.clear();
    multi = open_multi();
  }

  void action(curl_socket_t s, int mask) {
    int running = 0;
    if (called(curl_multi_socket_action(multi, s, mask, &running))) check_done();
  }

  // Makes the timeout calls curl's callbacks asked for "now" on this thread,
  // instead of through the queue, which would cost a wake-up of another
  // thread each time. A call still due after a bounded number of rounds
  // goes to the queue.
  void drain() {
    if (draining || !multi) return;
    draining = true;
    struct Drained {
      bool& flag;
      ~Drained() { flag = false; }
    } drained{draining};
    for (int round = 0; round < 16 && timeout_due && multi; ++round) {
      timeout_due = false;
      action(CURL_SOCKET_TIMEOUT, 0);
    }
    if (timeout_due) asio::post(executor, [this] { drain(); });
  }

  // Readiness from the reactor.
  void ready(curl_socket_t s, const std::shared_ptr<Socket>& sock, int mask) {
    if (!sock->alive || !multi) return;
    action(s, mask);
    if (auto it = sockets.find(s); it != sockets.end() && it->second == sock) arm(s, sock);
    drain();
  }

  // Queues the waits curl wants that are not pending yet. A wait completes
  // also when the socket is ready already, so readiness curl left unread is
  // not lost between two waits.
  void arm(curl_socket_t s, const std::shared_ptr<Socket>& sock) {
    if ((sock->want & CURL_POLL_IN) && !sock->reading) {
      sock->reading = true;
      sock->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::bind_executor(executor, [this, s, sock](const boost::system::error_code& ec) {
                                    sock->reading = false;
                                    if (!ec) ready(s, sock, CURL_CSELECT_IN);
                                  }));
    }
    if ((sock->want & CURL_POLL_OUT) && !sock->writing) {
      sock->writing = true;
      sock->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                  asio::bind_executor(executor, [this, s, sock](const boost::system::error_code& ec) {
                                    sock->writing = false;
                                    if (!ec) ready(s, sock, CURL_CSELECT_OUT);
                                  }));
    }
  }

  // Takes a descriptor out of the reactor and the table; its pending waits
  // end without effect.
  void forget(Sockets::iterator it) {
    it->second->alive = false;
    it->second->descriptor.release();
    sockets.erase(it);
  }

  void forget_all() {
    for (auto& [s, sock] : sockets) {
      sock->alive = false;
      sock->descriptor.release();
    }
    sockets.clear();
  }

  // A socket of a connection stays registered with the reactor from the
  // first time curl wants it until curl closes it, so that a kept
  // connection is not added to and taken out of the reactor's set again for
  // every request it carries; a wait still pending when curl stops wanting
  // it is left to end by itself (curl ignores readiness of a socket it no
  // longer watches). Any other descriptor leaves the reactor when curl
  // stops watching it.
  void watch(curl_socket_t s, int what) {
    auto it = sockets.find(s);
    // A descriptor curl did not open may have been closed without a word and
    // its number given to another: a registration that no longer refers to
    // the same file is stale.
    if (it != sockets.end() && !connections.count(s) && !same_file(s, *it->second)) {
      forget(it);
      it = sockets.end();
    }
    if (what == CURL_POLL_REMOVE) {
      if (it == sockets.end()) return;
      if (connections.count(s)) {
        it->second->want = 0;
      } else {
        forget(it);
      }
      return;
    }
    if (it == sockets.end()) {
      auto sock = std::make_shared<Socket>(executor);
      if (!connections.count(s)) {
        struct stat st {};
        if (::fstat(s, &st) != 0) throw boost::system::system_error(errno, boost::system::system_category());
        sock->device = st.st_dev;
        sock->inode = st.st_ino;
      }
      boost::system::error_code ec;
      sock->descriptor.assign(s, ec);
      if (ec) throw boost::system::system_error(ec);
      it = sockets.emplace(s, std::move(sock)).first;
    }
    it->second->want = what;
    arm(s, it->second);
  }

  static bool same_file(curl_socket_t s, const Socket& sock) {
    struct stat st {};
    return ::fstat(s, &st) == 0 && st.st_dev == sock.device && st.st_ino == sock.inode;
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* userp, void*) noexcept {
    auto* self = static_cast<Impl*>(userp);
    try {
      self->watch(s, what);
      return 0;
    } catch (...) {
      self->callback_failure = caught_failure("could not wait for a connection's socket");
      return -1;
    }
  }

  // A socket for one of curl's connections. Its number may be that of a
  // descriptor someone else closed without telling curl (the resolver's
  // wake-up pair, say): that registration is stale and goes first.
  curl_socket_t open_socket(curl_sockaddr& address) {
    const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    try {
      if (auto it = sockets.find(fd); it != sockets.end()) forget(it);
      connections.insert(fd);
    } catch (...) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }

  // Every socket curl opened leaves the reactor and the table here, before
  // the system can give its number to a new socket.
  int close_socket(curl_socket_t s) noexcept {
    connections.erase(s);
    if (auto it = sockets.find(s); it != sockets.end()) forget(it);
    return ::close(s);
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) noexcept {
    auto* self = static_cast<Impl*>(userp);
    try {
      self->set_timer(timeout_ms);
      return 0;
    } catch (...) {
      self->callback_failure = caught_failure("could not set curl's timer");
      return -1;
    }
  }

  void set_timer(long timeout_ms) {
    due.reset();
    if (timeout_ms < 0) return;
    if (timeout_ms == 0) {
      // Whoever called curl runs it when the call returns.
      timeout_due = true;
      return;
    }
    const auto when = Clock::now() + std::chrono::milliseconds(timeout_ms);
    due = when;
    if (!armed || when < *armed) arm_timer(when);
  }

  void arm_timer(Clock::time_point when) {
    armed = when;
    const std::uint64_t turn = ++armed_turn;
    timer.expires_at(when);
    timer.async_wait(asio::bind_executor(executor, [this, turn](const boost::system::error_code& ec) {
      if (ec || turn != armed_turn) return;
      armed.reset();
      if (!due || !multi) return;
      if (Clock::now() < *due) {
        arm_timer(*due);
        return;
      }
      due.reset();
      action(CURL_SOCKET_TIMEOUT, 0);
      drain();
    }));
  }

  void start(const std::shared_ptr<Transfer>& t) {
    if (!multi) {
      t->finish(CURLE_FAILED_INIT, broken);
      release(*t, false);
      return;
    }
    CURL* easy = t->easy_;
    active.emplace(easy, t);
    const CURLMcode rc = curl_multi_add_handle(multi, easy);
    if (rc == CURLM_OK || rc == CURLM_ABORTED_BY_CALLBACK) {
      if (called(rc)) drain();
      return;
    }
    // The handle is not in the multi handle: only its transfer fails.
    active.erase(easy);
    t->finish(CURLE_FAILED_INIT, std::string("curl could not start the transfer: ") + curl_multi_strerror(rc));
    release(*t, false);
    called(CURLM_OK);
  }

  void stop(const std::shared_ptr<Transfer>& t) {
    auto it = t->easy_ ? active.find(t->easy_) : active.end();
    if (it == active.end()) return;
    active.erase(it);
    CURL* easy = t->easy_;
    const CURLMcode rc = curl_multi_remove_handle(multi, easy);
    release(*t, rc == CURLM_OK);
    if (called(rc)) drain();
  }

  void resume(const std::shared_ptr<Transfer>& t) {
    if (!t->easy_ || !active.count(t->easy_)) return;
    if (const CURLcode rc = curl_easy_pause(t->easy_, CURLPAUSE_CONT); rc != CURLE_OK) {
      // The transfer cannot go on; curl has not ended it.
      CURL* easy = t->easy_;
      active.erase(easy);
      t->finish(rc);
      remove(easy, *t);
    }
    if (!called(CURLM_OK)) return;
    check_done();
    drain();
  }
};

CurlEngine::Impl::~Impl() {
  timer.cancel();
  for (auto& [easy, t] : active) {
    if (multi) curl_multi_remove_handle(multi, easy);
    release(*t, false);
  }
  active.clear();
  // Out of the reactor first; curl then closes its connections through
  // close_socket, which finds none of them in the table.
  forget_all();
  if (multi) curl_multi_cleanup(multi);
}

namespace {
curl_socket_t open_engine_socket(void* engine, curlsocktype, curl_sockaddr* address) {
  return static_cast<CurlEngine::Impl*>(engine)->open_socket(*address);
}
int close_engine_socket(void* engine, curl_socket_t s) { return static_cast<CurlEngine::Impl*>(engine)->close_socket(s); }
}  // namespace

CurlEngine::CurlEngine(asio::any_io_executor executor, Spares spares)
    : impl_(std::make_unique<Impl>(std::move(executor), spares)) {
  impl_->multi = impl_->open_multi();
  if (!impl_->multi) throw setup_error(impl_->broken);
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
// and its executor belong to the parent's runtime.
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
  const SocketCallbacks sockets{&open_engine_socket, &close_engine_socket, impl_.get()};
  if (impl_->own_spares) return impl_->spare.take(url, sockets);
  auto& shared = shared_easy_handles();
  std::lock_guard lock(shared.mutex);
  return shared.pool.take(url, sockets);
}

CurlEngine& CurlEngine::current() {
  if (CallerLoop* loop = driving_loop()) return loop->engine();
  return instance();
}

void CurlEngine::start(std::shared_ptr<Transfer> transfer) {
  transfer->engine_ = this;
  asio::dispatch(impl_->executor, [impl = impl_.get(), t = std::move(transfer)] { impl->start(t); });
}

void CurlEngine::stop(std::shared_ptr<Transfer> transfer) {
  asio::dispatch(impl_->executor, [impl = impl_.get(), t = std::move(transfer)] { impl->stop(t); });
}

void CurlEngine::resume(std::shared_ptr<Transfer> transfer) {
  asio::dispatch(impl_->executor, [impl = impl_.get(), t = std::move(transfer)] { impl->resume(t); });
}

}  // namespace drelvo::transport
