#include "transport/transfer.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

#include "transport/curl_engine.hpp"
#include "transport/easy_handle.hpp"
#include "transport/trust_store.hpp"

namespace drelvo::transport {
namespace {

// A streamed body waits in memory up to this much before curl is paused.
constexpr std::size_t kHighWater = 4 * 1024;
constexpr std::size_t kLowWater = 1024;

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

Transfer::~Transfer() = default;

// Every TLS context, the service's and an https proxy's, gets the shared
// trusted store; a store that cannot be loaded fails the connection with
// its own text, never one that goes unchecked.
CURLcode Transfer::on_ssl_ctx(CURL*, void* ssl_ctx, void* self) {
  X509_STORE* store = nullptr;
  try {
    store = trust_store();
  } catch (const std::exception& e) {
    auto* handle = static_cast<EasyHandle*>(self);
    if (handle && handle->transfer) handle->transfer->trust_fault_ = e.what();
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
  auto* t = static_cast<EasyHandle*>(self)->transfer;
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
  auto* t = static_cast<EasyHandle*>(self)->transfer;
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
    if (handle_ && handle_->error_buffer[0]) {
      text += ": ";
      text += handle_->error_buffer;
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

}  // namespace drelvo::transport
