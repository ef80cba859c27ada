#include "transport/curl_engine.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/model/core_error.hpp"
#include "transport/caller_loop.hpp"
#include "transport/process_once.hpp"
#include "transport/runtime.hpp"
#include "transport/trust_store.hpp"

namespace drelvo::transport {

// A pooled easy handle with what it was last given, so that a request sets
// only what differs from the previous one on the same handle. curl's
// callbacks and error text point at the slot, which outlives the handle's
// transfers, so they are set once.
struct EasySlot {
  CURL* easy = nullptr;
  // The transfer the handle runs, if any.
  Transfer* transfer = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // What CURLOPT_POSTFIELDS points into; kept until the next request.
  std::shared_ptr<const std::string> body;
  // Set up to send a body rather than as a plain GET.
  bool posts = false;
  // CURLOPT_CUSTOMREQUEST as last set; empty for none.
  std::string custom_method;
  std::string url;
  // `url` parsed once, so that curl does not parse the text again for every
  // transfer; null when the handle was given the text instead.
  CURLU* parsed_url = nullptr;
  std::optional<TransferOptions> limits;
  std::vector<std::pair<std::string, std::string>> header_source;
  curl_slist* header_list = nullptr;

  EasySlot() = default;
  EasySlot(const EasySlot&) = delete;
  EasySlot& operator=(const EasySlot&) = delete;
  ~EasySlot() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    if (parsed_url) curl_url_cleanup(parsed_url);
  }

  // Points the handle at `to`: parsed once, with the flags curl itself uses
  // for a URL given as text. A URL that does not parse goes to curl as text,
  // which then fails the transfer with its own message.
  void set_url(const std::string& to) {
    CURLU* parsed = curl_url();
    if (parsed && curl_url_set(parsed, CURLUPART_URL, to.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      curl_url_cleanup(parsed);
      parsed = nullptr;
    }
    if (parsed) {
      curl_easy_setopt(easy, CURLOPT_CURLU, parsed);
    } else {
      curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
      curl_easy_setopt(easy, CURLOPT_URL, to.c_str());
    }
    if (parsed_url) curl_url_cleanup(parsed_url);
    parsed_url = parsed;
    url = to;
  }

  // An idle handle keeps a small body for the next request to replace, but
  // not an upload's worth of memory.
  void drop_large_body() {
    if (!body || body->size() <= kKeptBody) return;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    body.reset();
    posts = false;
  }
  static constexpr std::size_t kKeptBody = 64 * 1024;
};

namespace {

// A streamed body waits in memory up to this much before curl is paused.
constexpr std::size_t kHighWater = 4 * 1024;
constexpr std::size_t kLowWater = 1024;
// curl's receive buffer per transfer; larger buffers measured no faster on
// the answers services send, and every open stream holds one.
constexpr long kReceiveBuffer = 4 * 1024;

core::CoreError setup_error(std::string what) {
  core::ApiCallError e;
  e.message = std::move(what);
  return core::CoreError::api_call(std::move(e));
}

int on_sockopt(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int probes = 3;
    unsigned user_timeout_ms = 30'000;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  }
  return CURL_SOCKOPT_OK;
}

// The options every transfer shares, set once when a handle is made; a
// pooled handle keeps them, so a request sets only its own.
void preset(CURL* e) {
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_sockopt);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's trust store is never loaded; every TLS context gets the
  // shared trusted store instead.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
}

using SlotPtr = std::unique_ptr<EasySlot>;

// Closes a socket of the engine given as `engine` (its Impl); see
// CurlEngine::Impl::close_socket.
int close_engine_socket(void* engine, curl_socket_t s);

// Spare handles, the most recently returned last.
struct SlotPool {
  std::vector<SlotPtr> spare;

  // A spare handle last used for `url` (so that it holds that request's
  // options and header list), else the most recent one, else a new one;
  // null when curl cannot make one.
  SlotPtr take(std::string_view url, void* engine) {
    for (auto it = spare.rbegin(); it != spare.rend(); ++it) {
      if ((*it)->url != url) continue;
      SlotPtr slot = std::move(*it);
      spare.erase(std::next(it).base());
      return slot;
    }
    if (!spare.empty()) {
      SlotPtr slot = std::move(spare.back());
      spare.pop_back();
      return slot;
    }
    CURL* e = curl_easy_init();
    if (!e) return nullptr;
    preset(e);
    auto slot = std::make_unique<EasySlot>();
    slot->easy = e;
    curl_easy_setopt(e, CURLOPT_HEADERDATA, slot.get());
    curl_easy_setopt(e, CURLOPT_WRITEDATA, slot.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, slot->error_buffer);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, slot.get());
    // A connection keeps the close function of the handle that opened it,
    // and the handle keeps its engine.
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &close_engine_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, engine);
    return slot;
  }

  void give_back(SlotPtr slot, std::size_t keep) {
    if (spare.size() >= keep) spare.erase(spare.begin());
    spare.push_back(std::move(slot));
  }
};

struct SharedSlotPool {
  std::mutex mutex;
  SlotPool pool;
};

// Spare handles may still refer to connections of the parent's multi
// handle, so a forked child starts with an empty pool.
ProcessOnce<SharedSlotPool> g_easy_pool;

SharedSlotPool& easy_pool() {
  return g_easy_pool.get([] { return new SharedSlotPool(); });
}

constexpr std::size_t kSpareShared = 64;
constexpr std::size_t kSpareOwn = 8;

bool same_limits(const TransferOptions& a, const TransferOptions& b) {
  return a.connect_timeout_ms == b.connect_timeout_ms && a.overall_timeout_ms == b.overall_timeout_ms &&
         a.idle_timeout_s == b.idle_timeout_s && a.keepalive_s == b.keepalive_s && a.proxy == b.proxy;
}

std::string over_limit_text(std::size_t limit) {
  std::string text = "response body exceeds the limit of " + std::to_string(limit) + " bytes";
  if (limit % (1 << 20) == 0) text += " (" + std::to_string(limit >> 20) + " MiB)";
  return text;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

// --- Transfer ---------------------------------------------------------------

Transfer::~Transfer() = default;

// Every TLS context, the service's and an https proxy's, gets the shared
// trusted store; a store that cannot be loaded fails the connection with
// its own text, never one that goes unchecked.
CURLcode Transfer::on_ssl_ctx(CURL*, void* ssl_ctx, void* self) {
  X509_STORE* store = nullptr;
  try {
    store = trust_store();
  } catch (const std::exception& e) {
    auto* slot = static_cast<EasySlot*>(self);
    if (slot && slot->transfer) slot->transfer->trust_fault_ = e.what();
    return CURLE_SSL_CACERT_BADFILE;
  }
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

void Transfer::wake(std::unique_lock<std::mutex>& lock) {
  WakeupPtr w = wakeup_;
  lock.unlock();
  if (w) w->notify();
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<EasySlot*>(self)->transfer;
  const std::size_t len = size * n;
  if (!t) return 0;
  if (t->head_seen_) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->building_.clear();
    return len;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) {
      t->building_.clear();
      return len;
    }
    t->head_seen_ = true;
    // A body announced as too long is refused before any of it is read.
    curl_off_t announced = -1;
    const bool collect = code >= 200 && code <= 299 && t->collect_success_;
    if (collect) curl_easy_getinfo(t->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::unique_lock lock(t->mutex_);
    t->status_ = static_cast<std::uint16_t>(code);
    t->headers_ = std::move(t->building_);
    t->head_ready_ = true;
    t->mode_ = (code >= 200 && code <= 299) ? (collect ? Mode::Collect : Mode::Stream) : Mode::Capped;
    const bool over = announced > 0 && static_cast<std::uint64_t>(announced) > t->collect_limit_;
    t->over_limit_ = over;
    t->wake(lock);
    // Anything but `len` makes curl end the transfer and close its connection.
    return over ? 0 : len;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    t->building_.continue_last(trim_ows(line));
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->building_.add(line.substr(0, colon), trim_ows(line.substr(colon + 1)));
  return len;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<EasySlot*>(self)->transfer;
  const std::size_t len = size * n;
  if (!t) return 0;
  std::unique_lock lock(t->mutex_);
  switch (t->mode_) {
    case Mode::Collect:
      if (len > t->collect_limit_ - t->body_.size()) {
        t->over_limit_ = true;
        return 0;
      }
      t->body_.append(data, len);
      t->total_ += len;
      return len;
    case Mode::Capped:
      t->total_ = t->total_ + len < t->total_ ? UINT64_MAX : t->total_ + len;
      if (t->body_.size() < kErrorBodyKept) t->body_.append(data, std::min(len, kErrorBodyKept - t->body_.size()));
      return len;
    case Mode::Stream:
      if (t->queued_ >= kHighWater) {
        t->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      if (!t->chunks_) t->chunks_.emplace();
      t->chunks_->emplace_back(data, len);
      t->queued_ += len;
      t->wake(lock);
      return len;
  }
  return len;
}

void Transfer::finish(CURLcode code) {
  std::unique_lock lock(mutex_);
  finished_ = true;
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (slot_ && slot_->error_buffer[0]) {
      text += ": ";
      text += slot_->error_buffer;
    }
    failure_ = trust_fault_.empty() ? std::move(text) : trust_fault_;
    failure_final_ = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || !trust_fault_.empty();
    failure_timed_out_ = code == CURLE_OPERATION_TIMEDOUT;
  }
  if (code == CURLE_OPERATION_TIMEDOUT && easy_) {
    long head_bytes = 0;
    curl_off_t body_bytes = 0;
    curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &head_bytes);
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
    timed_out_after_send_ =
        head_seen_ || (head_bytes > 0 && static_cast<std::uint64_t>(body_bytes) >= request_body_size_);
  }
  if (over_limit_) {
    failure_ = over_limit_text(collect_limit_);
    failure_final_ = true;
    failure_timed_out_ = false;
    std::string().swap(body_);
  }
  wake(lock);
}

bool Transfer::poll_head(const WakeupPtr& wakeup) {
  std::lock_guard lock(mutex_);
  if (head_ready_ || finished_) return true;
  wakeup_ = wakeup;
  return false;
}

bool Transfer::poll_finished(const WakeupPtr& wakeup) {
  std::lock_guard lock(mutex_);
  if (finished_) return true;
  wakeup_ = wakeup;
  return false;
}

std::optional<Transfer::Chunk> Transfer::poll_chunk(const WakeupPtr& wakeup) {
  std::unique_lock lock(mutex_);
  if (chunks_ && !chunks_->empty()) {
    Chunk c{std::move(chunks_->front()), std::nullopt};
    chunks_->pop_front();
    queued_ -= c.bytes->size();
    if (paused_ && queued_ <= kLowWater) {
      paused_ = false;
      lock.unlock();
      engine_->resume(shared_from_this());
    }
    return c;
  }
  if (finished_) return Chunk{std::nullopt, failure_, failure_ && failure_timed_out_};
  wakeup_ = wakeup;
  return std::nullopt;
}

bool Transfer::has_head() {
  std::lock_guard lock(mutex_);
  return head_ready_;
}

std::uint16_t Transfer::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

ResponseHeaders Transfer::take_headers() {
  std::lock_guard lock(mutex_);
  return std::move(headers_);
}

std::optional<std::string> Transfer::failure() {
  std::lock_guard lock(mutex_);
  if (!failure_ && !finished_) return std::nullopt;
  if (!failure_ && !head_ready_) return std::string("the connection closed before a response arrived");
  return failure_;
}

bool Transfer::failure_is_final() {
  std::lock_guard lock(mutex_);
  return failure_final_;
}

bool Transfer::failure_timed_out() {
  std::lock_guard lock(mutex_);
  return failure_ && failure_timed_out_;
}

bool Transfer::timed_out_after_send() {
  std::lock_guard lock(mutex_);
  return timed_out_after_send_;
}

std::string Transfer::take_body() {
  std::lock_guard lock(mutex_);
  std::string out = std::move(body_);
  if (chunks_) {
    for (auto& c : *chunks_) out += c;
    chunks_->clear();
  }
  return out;
}

std::uint64_t Transfer::body_total() {
  std::lock_guard lock(mutex_);
  return total_;
}

std::shared_ptr<Transfer> make_transfer(const PreparedRequest& request, const TransferOptions& options,
                                        CurlEngine& engine) {
  auto t = std::make_shared<Transfer>();
  SlotPtr slot = engine.take_slot(request.url);
  if (!slot) throw setup_error("curl could not create a transfer");
  CURL* e = slot->easy;
  t->easy_ = e;
  t->collect_success_ = options.collect_success_body;
  t->collect_limit_ = options.max_collected_body;
  if (slot->url != request.url) slot->set_url(request.url);
  slot->transfer = t.get();
  slot->error_buffer[0] = '\0';
  if (!slot->limits || !same_limits(*slot->limits, options)) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options.overall_timeout_ms);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, options.idle_timeout_s);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, options.keepalive_s > 0 ? 1L : 0L);
    if (options.keepalive_s > 0) {
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, options.keepalive_s);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
    }
    // The proxy was chosen for this URL already: curl neither reads the
    // variables nor matches a list of its own.
    curl_easy_setopt(e, CURLOPT_PROXY, options.proxy ? options.proxy->c_str() : "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, options.proxy ? "" : "*");
    slot->limits = options;
  }

  // The list is built again only when the headers differ from the ones it
  // was built from (a signature or a date changes it on every call).
  const WireHeaders& headers = request.headers();
  if (!slot->header_list || slot->header_source != headers) {
    if (slot->header_list) {
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
      curl_slist_free_all(slot->header_list);
      slot->header_list = nullptr;
      slot->header_source.clear();
    }
    bool has_content_type = false;
    bool has_expect = false;
    curl_slist* list = nullptr;
    std::string line;
    auto append = [&](const std::string& text) {
      curl_slist* next = curl_slist_append(list, text.c_str());
      if (!next) {
        curl_slist_free_all(list);
        throw setup_error("curl could not store a request header");
      }
      list = next;
    };
    for (const auto& [name, value] : headers) {
      if (name == "content-type") has_content_type = true;
      if (name == "expect") has_expect = true;
      // "name:" alone would remove the header; "name;" sends it empty.
      line.assign(name);
      if (value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += value;
      }
      append(line);
    }
    if (!has_expect) append("Expect:");
    if (!has_content_type) append("Content-Type:");
    slot->header_list = list;
    slot->header_source = headers;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  }

  // The method and body are set from what the handle last sent.
  std::string_view custom;
  if (request.body) {
    slot->body = request.body.shared();
    t->request_body_size_ = slot->body->size();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(slot->body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, slot->body->data());
    slot->posts = true;
    if (request.method != HttpMethod::Post) custom = method_wire_name(request.method);
  } else if (request.method == HttpMethod::Post) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    slot->body.reset();
    slot->posts = true;
  } else {
    if (slot->posts) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      slot->body.reset();
      slot->posts = false;
    }
    if (request.method != HttpMethod::Get) custom = method_wire_name(request.method);
  }
  if (custom != slot->custom_method) {
    slot->custom_method = custom;
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom.empty() ? nullptr : slot->custom_method.c_str());
  }
  t->slot_ = std::move(slot);
  return t;
}

// --- TransferHandle ------------------------------------------------------------

TransferHandle::TransferHandle(std::shared_ptr<Transfer> t) : transfer_(std::move(t)) {}

TransferHandle& TransferHandle::operator=(TransferHandle&& o) noexcept {
  if (this != &o) {
    reset();
    transfer_ = std::move(o.transfer_);
  }
  return *this;
}

TransferHandle::~TransferHandle() { reset(); }

void TransferHandle::reset() {
  if (!transfer_) return;
  bool finished;
  {
    std::lock_guard lock(transfer_->mutex_);
    finished = transfer_->finished_;
  }
  if (!finished && transfer_->engine_) transfer_->engine_->stop(std::move(transfer_));
  transfer_.reset();
}

// --- CurlEngine ----------------------------------------------------------------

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
  SlotPool spare;

  void release(Transfer& t) {
    t.easy_ = nullptr;
    if (!t.slot_) return;
    t.slot_->transfer = nullptr;
    t.slot_->drop_large_body();
    if (own_spares) {
      spare.give_back(std::move(t.slot_), kSpareOwn);
      return;
    }
    auto& shared = easy_pool();
    std::lock_guard lock(shared.mutex);
    shared.pool.give_back(std::move(t.slot_), kSpareShared);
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

std::unique_ptr<EasySlot> CurlEngine::take_slot(std::string_view url) {
  if (impl_->own_spares) return impl_->spare.take(url, impl_.get());
  auto& shared = easy_pool();
  std::lock_guard lock(shared.mutex);
  return shared.pool.take(url, impl_.get());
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
      std::snprintf(t->slot_->error_buffer, sizeof t->slot_->error_buffer, "%s", curl_multi_strerror(rc));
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
