/*
 * Holds the receiving side of one HTTP exchange: curl's callbacks store the response head and
 * body, and a waiting task polls them out. The status picks how the body is held: a success is
 * streamed in chunks or collected whole, while any other status keeps a bounded prefix and counts
 * the rest. Both sides meet in fields guarded by mutex_, and a poll that finds nothing leaves a
 * wakeup for the next head, chunk or end to notify. A full queue pauses curl until poll_chunk has
 * drained it, and dropping a TransferHandle stops a transfer that has not finished.
 */
#include "transport/transfer.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <stdexcept>

#include "transport/curl_engine.hpp"
#include "transport/easy_handle.hpp"
#include "transport/trust_store.hpp"

namespace drelvo::transport {
namespace {

// A streamed body waits in memory up to this much before curl is paused.
constexpr std::size_t kHighWater = 4 * 1024;
// Well below kHighWater, so that a paused transfer resumes after a real drain instead of flipping
// between paused and running with each chunk.
constexpr std::size_t kLowWater = 1024;

// The MiB form is added only when it is exact: 5242880 gives "(5 MiB)", 5000000 gives bytes alone.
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

// Defined here, where EasyHandle is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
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
  // SSL_CTX_set_cert_store takes over one reference and drops it with the context. Without this
  // extra one, the first context freed would take the shared store with it.
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// Unlocks before notifying, so that a task woken at once does not block on mutex_. The local copy
// keeps the wakeup alive after the unlock, when a poll may replace wakeup_. The caller's lock is
// released on return.
void Transfer::wake(std::unique_lock<std::mutex>& lock) {
  WakeupPtr w = wakeup_;
  lock.unlock();
  if (w) w->notify();
}

// The bare `throw;` re-raises the exception being handled, so calling this outside a catch block
// ends the program. The outer try catches a failed allocation while the text itself is built.
std::string caught_failure(std::string_view doing) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      return std::string(doing) + ": " + e.what();
    } catch (...) {
      return std::string(doing) + ": an unknown error";
    }
  } catch (...) {
    return {};
  }
}

// What a callback that caught an exception keeps for the failure text (curl's
// own stands when there is none); curl is then told to end the transfer.
std::size_t Transfer::gave_up(std::string_view doing) noexcept {
  callback_fault_ = caught_failure(doing);
  return 0;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) noexcept {
  auto* t = static_cast<EasyHandle*>(self)->transfer;
  if (!t) return 0;
  try {
    return t->read_header(data, size * n);
  } catch (...) {
    return t->gave_up("reading the response head failed");
  }
}

std::size_t Transfer::read_header(char* data, std::size_t len) {
  if (head_seen_) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // Each status line starts a new head, so fields of an interim 1xx response do not mix with
    // those of the final one.
    building_.clear();
    return len;
  }
  if (line.empty()) {
    long code = 0;
    if (const CURLcode rc = curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code); rc != CURLE_OK)
      throw std::runtime_error(curl_easy_strerror(rc));
    if (code >= 100 && code < 200) {
      building_.clear();
      return len;
    }
    head_seen_ = true;
    // A body announced as too long is refused before any of it is read.
    curl_off_t announced = -1;
    const bool collect = code >= 200 && code <= 299 && collect_success_;
    // The length stays -1 when curl does not know it or the body is not collected; neither case is
    // refused here, and take_bytes still applies the limit as a collected body arrives.
    if (collect && curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
      announced = -1;
    std::unique_lock lock(mutex_);
    status_ = static_cast<std::uint16_t>(code);
    headers_ = std::move(building_);
    head_ready_ = true;
    mode_ = (code >= 200 && code <= 299) ? (collect ? Mode::Collect : Mode::Stream) : Mode::Capped;
    const bool over = announced > 0 && static_cast<std::uint64_t>(announced) > collect_limit_;
    over_limit_ = over;
    // Status, headers and mode are all set under the lock before this, so a task that sees
    // head_ready_ sees the whole head.
    wake(lock);
    // Anything but `len` makes curl end the transfer and close its connection.
    return over ? 0 : len;
  }
  // A line that starts with a space or tab continues the value of the field before it.
  if (line.front() == ' ' || line.front() == '\t') {
    building_.continue_last(trim_ows(line));
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  building_.add(line.substr(0, colon), trim_ows(line.substr(colon + 1)));
  return len;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t n, void* self) noexcept {
  auto* t = static_cast<EasyHandle*>(self)->transfer;
  if (!t) return 0;
  try {
    return t->take_bytes(data, size * n);
  } catch (...) {
    return t->gave_up("reading the response body failed");
  }
}

std::size_t Transfer::take_bytes(char* data, std::size_t len) {
  std::unique_lock lock(mutex_);
  switch (mode_) {
    case Mode::Collect:
      // body_ never grows past the limit, so the subtraction cannot wrap, whereas adding len to
      // the size could. With a limit of 100 and 90 bytes held, 10 more fit and 11 end the
      // transfer.
      if (len > collect_limit_ - body_.size()) {
        over_limit_ = true;
        return 0;
      }
      body_.append(data, len);
      total_ += len;
      return len;
    case Mode::Capped:
      total_ = total_ + len < total_ ? UINT64_MAX : total_ + len;
      // The kept prefix stops at 81920 bytes while total_ goes on counting: with 81000 held, a
      // chunk of 2000 adds 920 to body_ and 2000 to total_.
      if (body_.size() < kErrorBodyKept) body_.append(data, std::min(len, kErrorBodyKept - body_.size()));
      return len;
    case Mode::Stream:
      // The check comes before the chunk is added, so the queue may overshoot: at 4000 queued, a
      // chunk of 16000 is still taken and the next one pauses. curl keeps the refused bytes and
      // delivers them again after the resume.
      if (queued_ >= kHighWater) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      if (!chunks_) chunks_.emplace();
      chunks_->emplace_back(data, len);
      queued_ += len;
      wake(lock);
      return len;
  }
  return len;
}

void Transfer::finish(CURLcode code, std::string_view why) {
  std::unique_lock lock(mutex_);
  finished_ = true;
  if (code != CURLE_OK) {
    std::string text;
    // The most specific cause wins: curl's code for a failed store or an aborted callback says
    // only that something went wrong, not why.
    if (!trust_fault_.empty()) {
      text = trust_fault_;
    } else if (!why.empty()) {
      text = why;
    } else if (!callback_fault_.empty()) {
      text = callback_fault_;
    } else {
      text = curl_easy_strerror(code);
      if (handle_ && handle_->error_buffer[0]) {
        text += ": ";
        text += handle_->error_buffer;
      }
    }
    failure_ = std::move(text);
    failure_final_ = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || !trust_fault_.empty();
    failure_timed_out_ = code == CURLE_OPERATION_TIMEDOUT;
  }
  // Tells whether a repeat could make the service do the work twice. With a body of 5000 bytes,
  // 3000 sent gives false and 5000 true; without a body, sent head bytes are enough. A response
  // head proves it by itself.
  if (code == CURLE_OPERATION_TIMEDOUT && easy_) {
    long head_bytes = 0;
    curl_off_t body_bytes = 0;
    const bool known = curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &head_bytes) == CURLE_OK &&
                       curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &body_bytes) == CURLE_OK;
    // Unknown counts say the request may have gone out.
    timed_out_after_send_ =
        head_seen_ || !known || (head_bytes > 0 && static_cast<std::uint64_t>(body_bytes) >= request_body_size_);
  }
  // Comes last to replace the write error curl reports when a callback returns 0. The swap
  // releases the partial body's memory, which clear() would keep.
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
  // Queued chunks go out before the end or the failure is reported, so bytes that arrived ahead of
  // a broken connection are not lost.
  if (chunks_ && !chunks_->empty()) {
    Chunk c{std::move(chunks_->front()), std::nullopt};
    chunks_->pop_front();
    queued_ -= c.bytes->size();
    // Chunks of 3000 and 3000 pause the third: taking one leaves 3000, still above kLowWater, and
    // taking the next leaves 0 and resumes. The mutex is released before the engine is called.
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
  // curl can end without an error and without a head; that still has to count as a failure, since
  // there is no status to give.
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

// Empties what it returns, so a second call finds nothing. Chunks still queued from a streamed
// body are joined on in arrival order.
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
    // The transfer held so far is stopped before the new one takes its place; the self-check keeps
    // an assignment to itself from stopping its own transfer.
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
    // The lock's scope ends before the handle lets go of the transfer, since the mutex lives
    // inside it and may be destroyed with it.
    std::lock_guard lock(transfer_->mutex_);
    finished = transfer_->finished_;
  }
  if (!finished && transfer_->engine_) transfer_->engine_->stop(std::move(transfer_));
  transfer_.reset();
}

}  // namespace drelvo::transport
