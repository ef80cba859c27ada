/*
 * Opens a streaming response and hands back its body as a stack of pull streams. Curl's chunks
 * come up through BodyChunkStream, then ObservedStream, which logs and completes the exchange
 * record, and, when a limit or a cancel signal is given, TimeoutStream on the outside. A poll that
 * returns nothing means no item is ready and the caller must sleep on the wakeup it passed. One
 * start time taken before sending is shared by the opening phase and the stream limits, so time
 * spent on the head is not granted again.
 */
#include "transport/stream_request.hpp"

#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/exchange_records.hpp"
#include "transport/logging.hpp"
#include "transport/retry_policy.hpp"
#include "transport/wait_support.hpp"

namespace drelvo::transport {
namespace {

// The HTTP body: data chunks as curl delivered them.
class BodyChunkStream : public ByteSource {
 public:
  BodyChunkStream(TransferHandle body, std::optional<std::string> request_id)
      : body_(std::move(body)), request_id_(std::move(request_id)) {}

  // A chunk without bytes is terminal: with a failure text it becomes an error item, without one
  // it is the regular end.
  std::optional<ByteStreamItem> poll_next(const WakeupPtr& wakeup) override {
    auto chunk = body_->poll_chunk(wakeup);
    if (!chunk) return std::nullopt;
    if (chunk->bytes) return ByteStreamItem{std::move(*chunk->bytes)};
    if (chunk->failure)
      return ByteStreamItem{body_error_to_core_error(request_id_, std::move(*chunk->failure), chunk->timed_out)};
    return ByteStreamItem{StreamEnd{}};
  }

 private:
  TransferHandle body_;
  std::optional<std::string> request_id_;
};

// Logs the first byte and the end, counts chunks and keeps the record.
class ObservedStream : public ByteSource {
 public:
  ObservedStream(ResponseByteStream inner, std::optional<StreamRecordState> record, Clock::time_point started_at)
      : record_(std::move(record)), started_at_(started_at), inner_(std::move(inner)) {}

  // Dropping the stream before its end still completes the record. `finished_` guards each path
  // that finalizes, so a record is finalized once.
  ~ObservedStream() override {
    if (record_ && !finished_) finalize_stream_exchange(*record_, std::string("abandoned"));
  }

  // For a consumer that knows the message is complete before the bytes end. The record closes
  // without an error, later polls give StreamEnd without touching the inner stream, and the
  // destructor no longer reports "abandoned".
  void end_of_message() override {
    if (finished_) return;
    finished_ = true;
    if (record_) finalize_stream_exchange(*record_, std::nullopt);
  }

  std::optional<ByteStreamItem> poll_next(const WakeupPtr& wakeup) override {
    if (finished_) return ByteStreamItem{StreamEnd{}};
    auto item = inner_.poll_next(wakeup);
    if (!item) return item;
    if (auto* chunk = std::get_if<std::string>(&*item)) {
      if (!first_chunk_seen_) {
        first_chunk_seen_ = true;
        // `started_at_` was taken before the first attempt, so this figure includes failed
        // attempts and the waits between them.
        const auto ttfb = elapsed_ms(started_at_);
        log_event(http_log(), LogLevel::Debug, "stream_first_byte", {{"ttfb_ms", ttfb}});
        if (record_) record_->ttfb_ms = ttfb;
      }
      ++chunk_count_;
      if (record_) {
        record_->collect(*chunk);
        // Kept current on each chunk, because the destructor or end_of_message may finalize the
        // record at any moment.
        record_->chunk_count = chunk_count_;
      }
      return item;
    }
    finished_ = true;
    log_event(http_log(), LogLevel::Debug, "stream_end",
              {{"chunks", chunk_count_}, {"duration_ms", elapsed_ms(started_at_)}});
    if (record_) {
      auto* error = std::get_if<core::CoreError>(&*item);
      finalize_stream_exchange(*record_, error ? std::optional(error->display()) : std::nullopt);
    }
    return item;
  }

 private:
  std::optional<StreamRecordState> record_;
  Clock::time_point started_at_;
  std::uint64_t chunk_count_ = 0;
  bool first_chunk_seen_ = false;
  bool finished_ = false;
  ResponseByteStream inner_;
};

// An absent value means no such limit. `total_ms` and `first_chunk_ms` run from the start of
// opening, `chunk_ms` from the last chunk handed out.
struct StreamLimits {
  std::optional<std::uint64_t> total_ms;
  std::optional<std::uint64_t> first_chunk_ms;
  std::optional<std::uint64_t> chunk_ms;
};

// First-chunk, chunk-idle and total deadlines, and cancellation. On each
// call: a fired signal first, then a passed deadline, then data.
class TimeoutStream : public ByteSource {
 public:
  TimeoutStream(ResponseByteStream inner, StreamLimits limits, Clock::time_point started_at,
                std::optional<core::CancelSignal> cancel)
      : limits_(limits), started_at_(started_at), cancel_(std::move(cancel)), inner_(std::move(inner)) {}

  ~TimeoutStream() override {
    // The inner stream goes first, so that an unfinished record reports
    // "abandoned" now.
    inner_ = ResponseByteStream();
  }

  void end_of_message() override { inner_.end_of_message(); }

  std::optional<ByteStreamItem> poll_next(const WakeupPtr& wakeup) override {
    if (done_) return ByteStreamItem{StreamEnd{}};
    if (cancel_) {
      if (cancel_->is_cancelled()) return finish(core::CoreError::aborted());
      watch(wakeup);
    }
    std::optional<Clock::time_point> deadline;
    const char* kind = nullptr;
    // Just one of these two limits applies at a time. While the first chunk is awaited the idle
    // limit is ignored, even if no first-chunk limit is set.
    if (awaiting_first_chunk_) {
      if (limits_.first_chunk_ms) {
        deadline = saturating_add(started_at_, *limits_.first_chunk_ms);
        kind = "first chunk timeout";
      }
    } else if (limits_.chunk_ms) {
      deadline = saturating_add(last_chunk_at_, *limits_.chunk_ms);
      kind = "chunk idle timeout";
    }
    if (limits_.total_ms) {
      const auto total = saturating_add(started_at_, *limits_.total_ms);
      // The earlier deadline wins and names the error; on a tie the chunk limit keeps its name.
      // With chunk_ms 3000 and total_ms 10000, a last chunk at 8000 ms puts the idle end at 11000,
      // so the total at 10000 applies.
      if (!deadline || total < *deadline) {
        deadline = total;
        kind = "total timeout";
      }
    }
    if (deadline) {
      if (Clock::now() >= *deadline) return finish(core::CoreError::timeout(kind));
      // The timer is tied to the wakeup it was built with, so a caller polling with another wakeup
      // needs a new one.
      if (!timer_ || timer_wakeup_ != wakeup) {
        timer_.emplace(wakeup);
        timer_wakeup_ = wakeup;
      }
      // Armed before the inner poll: if that finds nothing, the timer is what wakes the caller
      // when the server stays silent.
      timer_->arm(*deadline);
    }
    auto item = inner_.poll_next(wakeup);
    if (!item) return item;
    if (std::holds_alternative<std::string>(*item)) {
      awaiting_first_chunk_ = false;
      // The idle time restarts when a chunk is handed out, not when it came off the network, so
      // time the consumer takes before its next poll counts against `chunk_ms`.
      last_chunk_at_ = Clock::now();
      if (timer_) timer_->disarm();
      return item;
    }
    return finish(std::move(*item));
  }

 private:
  // Repeated polls with the same wakeup keep the existing watch; a different wakeup replaces it.
  void watch(const WakeupPtr& wakeup) {
    if (watch_ && watch_wakeup_ == wakeup) return;
    watch_.emplace(cancel_, wakeup);
    watch_wakeup_ = wakeup;
    watch_->watch();
  }

  // Makes the end stick: the item is delivered once and later polls give StreamEnd. The inner
  // stream is left as it is, so after a timeout or abort its record closes as "abandoned" on
  // destruction, unless end_of_message comes first.
  std::optional<ByteStreamItem> finish(ByteStreamItem item) {
    done_ = true;
    timer_.reset();
    return item;
  }

  StreamLimits limits_;
  Clock::time_point started_at_;
  Clock::time_point last_chunk_at_{};
  bool awaiting_first_chunk_ = true;
  bool done_ = false;
  std::optional<core::CancelSignal> cancel_;
  std::optional<CancelWatch> watch_;
  WakeupPtr watch_wakeup_;
  std::optional<DeadlineTimer> timer_;
  WakeupPtr timer_wakeup_;
  ResponseByteStream inner_;
};

// Takes the request by reference and points `waits` at its cancel signal, so the caller must keep
// the request alive until this coroutine completes. `deadline` bounds the attempts and the waits
// between them, not the reading of the body.
asio::awaitable<StreamingResponse> open(const HttpRequestSpec& request, RetryPolicy policy, ErrorBodyPaths paths,
                                        std::optional<Clock::time_point> deadline) {
  ensure_logging_from_env();
  const HttpClient& client = shared_stream_client();
  const auto send_start = Clock::now();
  WaitSettings waits;
  waits.wakeup = make_wakeup();
  waits.cancel = &request.cancel;
  waits.deadline = deadline;
  auto sent = co_await send_with_retries(client, request, policy, paths, waits);

  StreamingResponse out;
  out.status = sent.response.status;
  out.headers = response_header_map(std::move(sent.response.headers));
  log_event(http_log(), LogLevel::Debug, "stream_connected", {{"status", std::uint64_t{out.status}}});

  std::optional<StreamRecordState> record;
  if (request.recording) {
    auto pairs = collect_redacted_headers(out.headers);
    core::HttpExchange ex;
    ex.attempt = sent.attempt;
    ex.request = build_http_record(request, client);
    core::ResponseRecord response;
    response.status = out.status;
    response.headers = pairs;
    ex.response = std::move(response);
    ex.timing.latency_ms = elapsed_ms(send_start);
    // The exchange is recorded as soon as the head is in, still open; ObservedStream finalizes it
    // later through `record`, which carries the same attempt number, status and redacted headers.
    ex.finalized = false;
    record_exchange(request, std::move(ex));
    record.emplace();
    record->handle = *request.recording;
    record->attempt = sent.attempt;
    record->status = out.status;
    record->header_pairs = std::move(pairs);
    record->credentials = request_credentials(request, client);
  }
  auto body = std::make_unique<BodyChunkStream>(std::move(sent.response.body), request_id_of(out.headers));
  out.stream = ResponseByteStream(
      std::make_unique<ObservedStream>(ResponseByteStream(std::move(body)), std::move(record), send_start));
  co_return out;
}

}  // namespace

core::CoreError body_error_to_core_error(const std::optional<std::string>& request_id, std::string failure,
                                         bool timed_out) {
  return client_failure_error(std::move(failure), timed_out, true, request_id);
}

// No deadline and no TimeoutStream here: the returned stream applies no time limits of its own.
// Holding the request by value keeps it alive while `open` borrows it.
asio::awaitable<StreamingResponse> open_stream(HttpRequestSpec request, RetryPolicy policy, ErrorBodyPaths paths) {
  co_return co_await open(request, policy, paths, std::nullopt);
}

asio::awaitable<StreamingResponse> open_stream_with_total_timeout(std::optional<core::TimeoutConfiguration> timeouts,
                                                                  HttpRequestSpec request, RetryPolicy policy,
                                                                  ErrorBodyPaths paths) {
  const StreamLimits limits{timeouts ? timeouts->total_ms : std::nullopt,
                            timeouts ? timeouts->first_chunk_ms : std::nullopt,
                            timeouts ? timeouts->chunk_ms : std::nullopt};
  check_timeouts(timeouts);
  const auto open_start = Clock::now();
  // A total of zero fails at once, before anything is sent.
  if (limits.total_ms && *limits.total_ms == 0) throw core::CoreError::timeout("total timeout");
  const auto first_deadline = deadline_after(open_start, limits.first_chunk_ms);
  const auto total_deadline = deadline_after(open_start, limits.total_ms);
  // The wait for the head counts against the first chunk as well, so the
  // earlier of the two bounds it.
  std::optional<Clock::time_point> open_deadline = first_deadline;
  if (total_deadline && (!open_deadline || *total_deadline < *open_deadline)) open_deadline = total_deadline;

  // `open` borrows this copy, while the original keeps its cancel signal to be moved into the
  // TimeoutStream afterwards.
  auto copy = clone_request_spec(request);
  // Stays empty only if the deadline passed; other exceptions leave the function as they are.
  std::optional<StreamingResponse> opened;
  try {
    opened = co_await open(copy, policy, paths, open_deadline);
  } catch (const DeadlinePassed&) {
  }
  if (!opened) {
    // With first_chunk_ms 5000 and total_ms 3000 the open deadline is the total one, so the error
    // reads "total timeout after 3000ms"; equal deadlines report the first chunk. Past this line
    // `total_ms` is sure to be set, since no other deadline could have passed.
    if (first_deadline && *first_deadline == *open_deadline) throw core::CoreError::timeout("first chunk timeout");
    throw core::CoreError::timeout("total timeout after " + std::to_string(*limits.total_ms) + "ms");
  }
  if (!limits.total_ms && !limits.first_chunk_ms && !limits.chunk_ms && !request.cancel) co_return std::move(*opened);
  // Passing `open_start` rather than the current time charges the head to the limits: with
  // first_chunk_ms 5000 and a head after 3000 ms, 2000 ms remain for the first chunk.
  opened->stream = ResponseByteStream(
      std::make_unique<TimeoutStream>(std::move(opened->stream), limits, open_start, std::move(request.cancel)));
  co_return std::move(*opened);
}

}  // namespace drelvo::transport
