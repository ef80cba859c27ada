// One HTTP exchange run by curl: its state shared between the engine, whose
// callbacks fill it, and the task waiting for it, which polls it; flow
// control of a streamed body. Internal header: include it only from the
// transport's .cpp files.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "transport/http_client.hpp"
#include "transport/request_building.hpp"
#include "transport/response_headers.hpp"
#include "transport/wakeup.hpp"

namespace drelvo::transport {

class CurlEngine;
struct EasyHandle;

// From inside a catch block of a curl callback: what the exception being
// handled says, after `doing`, for the failure text of the transfers it
// ends. Empty when there is no memory for the text.
std::string caught_failure(std::string_view doing) noexcept;

// The curl options a transfer sets on its handle. A pooled handle compares
// them with the ones it was given last and sets them only when they differ.
struct TransferLimits {
  long connect_timeout_ms = 10'000;
  long overall_timeout_ms = 0;  // 0: none
  long idle_timeout_s = 30;
  long keepalive_s = 20;
  std::optional<std::string> proxy;  // nothing: direct

  bool operator==(const TransferLimits&) const = default;
};

// Options of one transfer, from the client and the call.
struct TransferOptions {
  TransferLimits limits;
  // Read a 2xx body whole inside the transfer instead of chunk by chunk,
  // failing the transfer once it would exceed `max_collected_body`.
  bool collect_success_body = false;
  std::size_t max_collected_body = kMaxCollectedBody;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Bytes of an error body that are shown; the rest is only counted. A
  // little more is kept, so that a key the cap cuts through can be found
  // whole and redacted before the cut.
  static constexpr std::size_t kErrorBodyCap = 65'536;
  static constexpr std::size_t kErrorBodyKept = kErrorBodyCap + 16 * 1024;

  Transfer() = default;
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Consumer side; each poll registers `wakeup` when it answers "not yet".
  // True once the final response head has arrived or the transfer ended.
  bool poll_head(const WakeupPtr& wakeup);
  // True once the transfer has ended.
  bool poll_finished(const WakeupPtr& wakeup);
  // The next chunk of a streamed body, or the end (nullopt error), or the
  // failure text; nothing when none is ready.
  struct Chunk {
    std::optional<std::string> bytes;
    std::optional<std::string> failure;
    bool timed_out = false;  // the failure is one of curl's time limits
  };
  std::optional<Chunk> poll_chunk(const WakeupPtr& wakeup);

  // curl's callbacks for each new TLS context and for the response head
  // and body; `self` is the easy handle, which names its transfer.
  static CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* self);
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) noexcept;
  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* self) noexcept;

  // Valid after poll_head gave true.
  bool has_head();
  std::uint16_t status();
  ResponseHeaders take_headers();
  // Valid after poll_finished gave true: the failure text, if any.
  std::optional<std::string> failure();
  // Whether the same request would fail the same way again (a URL that curl
  // cannot use, a body over the limit), so that trying it again is pointless.
  bool failure_is_final();
  // Whether the failure was one of curl's time limits (connect, overall).
  bool failure_timed_out();
  // Whether the transfer's own time limit ended it after the whole request
  // had gone out: the service may be working on it, or done.
  bool timed_out_after_send();
  // The body collected inside the transfer, and its full length.
  std::string take_body();
  std::uint64_t body_total();

 private:
  friend class CurlEngine;
  friend class TransferHandle;
  friend std::shared_ptr<Transfer> make_transfer(const PreparedRequest&, const TransferOptions&, CurlEngine&);
  enum class Mode : std::uint8_t { Stream, Collect, Capped };

  // Ends the transfer with curl's result; `why`, when given, is the failure
  // text in place of curl's.
  void finish(CURLcode code, std::string_view why = {});
  std::size_t read_header(char* data, std::size_t len);
  std::size_t take_bytes(char* data, std::size_t len);
  // From a callback's catch: keeps why it gave up and gives curl's abort
  // value.
  std::size_t gave_up(std::string_view doing) noexcept;
  void wake(std::unique_lock<std::mutex>& lock);

  // The engine that runs it, set by start.
  CurlEngine* engine_ = nullptr;
  // Set up before start, used on the engine's executor only.
  CURL* easy_ = nullptr;
  std::unique_ptr<EasyHandle> handle_;
  std::size_t request_body_size_ = 0;
  // Why the trusted certificates could not be loaded, when they could not.
  std::string trust_fault_;
  // Why one of the transfer's callbacks gave up, when one did.
  std::string callback_fault_;
  bool collect_success_ = false;
  std::size_t collect_limit_ = kMaxCollectedBody;
  ResponseHeaders building_;
  bool head_seen_ = false;

  std::mutex mutex_;
  WakeupPtr wakeup_;
  bool head_ready_ = false;
  std::uint16_t status_ = 0;
  ResponseHeaders headers_;
  Mode mode_ = Mode::Stream;
  // Made on the first streamed chunk: an empty deque allocates already.
  std::optional<std::deque<std::string>> chunks_;
  std::size_t queued_ = 0;
  bool paused_ = false;
  std::string body_;
  std::uint64_t total_ = 0;
  bool finished_ = false;
  std::optional<std::string> failure_;
  bool failure_final_ = false;
  bool failure_timed_out_ = false;
  bool timed_out_after_send_ = false;
  bool over_limit_ = false;
};

}  // namespace drelvo::transport
