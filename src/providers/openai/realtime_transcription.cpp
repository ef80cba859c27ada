/*
 * Runs a live transcription over a WebSocket. Opening it connects, sends the session settings and
 * returns a stream; each call of the stream's next() then pumps audio chunks out and service
 * events in until a part is ready. Two background tasks, one waiting for audio and one for a
 * message, share a single wakeup with the stream, and their results pass through small
 * mutex-guarded records. Events become parts through a handler table, and a completed transcript,
 * an error or an idle timeout ends the session. Parts already queued are still delivered after
 * that.
 */
#include "providers/openai/realtime_transcription.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "core/common/base64.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_write.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/media_request.hpp"
#include "transport/wait_support.hpp"
#include "transport/ws_connection.hpp"

namespace drelvo::providers::openai {

namespace asio = boost::asio;
using common::json_member;
using core::CoreError;
using core::Json;
using core::TranscriptionStreamItem;
using core::TranscriptionStreamPart;

namespace {

CoreError api_error(std::string message) {
  core::ApiCallError e;
  e.message = std::move(message);
  return CoreError::api_call(std::move(e));
}

// A missing key and a value that is not a string both give nullopt, so a malformed event falls
// back to the caller's default instead of throwing.
std::optional<std::string> string_member(const Json& value, std::string_view key) {
  const Json* v = json_member(value, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The text at "/error/message", or `fallback`.
std::string error_message(const Json& event, std::string_view fallback) {
  const Json* error = json_member(event, "error");
  if (error != nullptr) {
    if (auto message = string_member(*error, "message")) return *message;
  }
  return std::string(fallback);
}

// A wait for the next chunk or the next message, run as a task of its own
// so that the stream can wait for whichever comes first without cancelling
// the other: an unfinished wait simply carries over to the next round, and
// nothing it takes is lost. A task may still be torn down by the runtime
// without completing; `Finished` reports it over all the same.
template <class T>
struct Pending {
  // The task and the stream share this record. The task writes `value` or `error` before `over` is
  // set, so once is_over() has returned true the stream reads both without the lock.
  explicit Pending(transport::WakeupPtr w) : wake(std::move(w)) {}
  transport::WakeupPtr wake;
  std::mutex mutex;
  bool over = false;
  // T is itself an optional here, which gives two levels of empty: an empty outer value means the
  // task delivered no result, while a value holding nullopt means it ran to the end and found no
  // more chunks or messages.
  std::optional<T> value;
  std::exception_ptr error;

  bool is_over() {
    std::lock_guard lock(mutex);
    return over;
  }
};

// Marks the wait over from its destructor, so this happens on a normal return, after an exception
// and when the coroutine frame is destroyed unfinished. It is move-only, and a moved-from object
// holds null and does nothing; otherwise handing it into the coroutine would report the wait over
// before it had begun.
template <class T>
class Finished {
 public:
  explicit Finished(std::shared_ptr<Pending<T>> pending) : pending_(std::move(pending)) {}
  Finished(Finished&& other) noexcept = default;
  ~Finished() {
    if (!pending_) return;
    {
      std::lock_guard lock(pending_->mutex);
      pending_->over = true;
    }
    // Notified after the lock is released and after `over` is set, so the woken stream finds the
    // wait finished when it checks is_over().
    pending_->wake->notify();
  }
  Pending<T>& pending() { return *pending_; }

 private:
  std::shared_ptr<Pending<T>> pending_;
};

template <class T, class Owner, class Op>
asio::awaitable<void> run_pending(Finished<T> finished, std::shared_ptr<Owner> owner, Op op) {
  try {
    T value = co_await op(*owner);
    std::lock_guard lock(finished.pending().mutex);
    finished.pending().value = std::move(value);
  } catch (...) {
    // The task is spawned detached, where an escaping exception would reach nobody. It is kept
    // here for step() to pick up.
    std::lock_guard lock(finished.pending().mutex);
    finished.pending().error = std::current_exception();
  }
}

// Starts `op(*owner)` as its own task; `owner` lives as long as the task.
template <class T, class Owner, class Op>
std::shared_ptr<Pending<T>> start_pending(const transport::WakeupPtr& wake, std::shared_ptr<Owner> owner, Op op) {
  auto pending = std::make_shared<Pending<T>>(wake);
  asio::co_spawn(transport::runtime_executor(), run_pending<T>(Finished<T>(pending), std::move(owner), std::move(op)),
                 asio::detached);
  return pending;
}

// A delta without text still yields a part, with an empty string. The language is unused, but the
// signature must match the handler table.
void on_delta(const Json& event, RealtimeEventItems& out, const std::optional<std::string>&) {
  out.items.push_back(TranscriptionStreamPart{TranscriptionStreamPart::TranscriptDelta{
      string_member(event, "item_id"), string_member(event, "delta").value_or(""), std::nullopt}});
}

// One event gives two parts in a fixed order, the final transcript and then the finish, both with
// the same text; the copy for the first is made before the move into the second. The finish
// reports the language the caller asked for, since the event's own fields are not consulted for
// it. Setting `ends` makes the stream close after these parts.
void on_completed(const Json& event, RealtimeEventItems& out, const std::optional<std::string>& language) {
  std::string text = string_member(event, "transcript").value_or("");
  TranscriptionStreamPart::TranscriptFinal final_part;
  final_part.id = string_member(event, "item_id");
  final_part.text = text;
  out.items.push_back(TranscriptionStreamPart{std::move(final_part)});
  TranscriptionStreamPart::Finish finish;
  finish.text = std::move(text);
  finish.language = language;
  out.items.push_back(TranscriptionStreamPart{std::move(finish)});
  out.ends = true;
}

void on_error(const Json& event, RealtimeEventItems& out, const std::optional<std::string>&) {
  out.items.push_back(api_error(error_message(event, "realtime transcription error")));
  out.ends = true;
}

// Not in the documented event list, but a failed transcription sends no
// "completed" event, so the session would otherwise wait for ever.
void on_failed(const Json& event, RealtimeEventItems& out, const std::optional<std::string>&) {
  out.items.push_back(api_error(error_message(event, "realtime transcription failed")));
  out.ends = true;
}

struct EventHandler {
  std::string_view type;
  void (*on)(const Json&, RealtimeEventItems&, const std::optional<std::string>&);
};
// Matched by exact type, and a type not listed here is skipped without ending the session. A
// handler that sets `ends` makes the stream release its audio and socket once the handler's parts
// are queued.
constexpr EventHandler kEventHandlers[] = {
    {"conversation.item.input_audio_transcription.delta", on_delta},
    {"conversation.item.input_audio_transcription.completed", on_completed},
    {"conversation.item.input_audio_transcription.failed", on_failed},
    {"error", on_error},
};

class RealtimeTranscriptionStream final : public core::TranscriptionPartStream {
 public:
  RealtimeTranscriptionStream(transport::WsConnection socket, std::optional<std::uint64_t> idle_ms,
                              std::optional<std::string> language, std::unique_ptr<core::AudioChunkSource> audio,
                              bool include_raw_chunks, std::vector<core::Warning> warnings)
      : socket_(std::make_shared<transport::WsConnection>(std::move(socket))),
        idle_ms_(idle_ms),
        language_(std::move(language)),
        audio_(std::move(audio)),
        include_raw_chunks_(include_raw_chunks),
        warnings_(std::move(warnings)) {}

  ~RealtimeTranscriptionStream() override { end(); }

  // The first call returns the start part with the warnings and touches neither audio nor socket.
  // Later calls step until something is queued, since a step that only sends a chunk queues
  // nothing. Once ended, the queue is drained first and nullopt follows, so an error queued by
  // fail() still reaches the caller.
  asio::awaitable<std::optional<TranscriptionStreamItem>> next() override {
    if (!started_) {
      started_ = true;
      co_return TranscriptionStreamItem{
          TranscriptionStreamPart{TranscriptionStreamPart::StreamStart{std::exchange(warnings_, {})}}};
    }
    while (ready_.empty() && !ended_) co_await step();
    if (ready_.empty()) co_return std::nullopt;
    TranscriptionStreamItem item = std::move(ready_.front());
    ready_.pop_front();
    co_return item;
  }

 private:
  using ChunkWait = Pending<std::optional<core::FileData>>;
  using MessageWait = Pending<std::optional<transport::WsEvent>>;

  // At most one member is set. Both empty means the socket ended without an error, or the task was
  // torn down before it had a result.
  struct SocketOutcome {
    std::optional<transport::WsEvent> event;
    std::exception_ptr error;
  };

  // Waits for the next chunk (while the input is open), the next message or
  // the idle limit, which counts from the last chunk or message, and queues
  // what they cause. A chunk goes first when both are there.
  asio::awaitable<void> step() {
    // A wait left from an earlier round is kept, so a new one starts only after its predecessor
    // was consumed. After the input ends no chunk wait is started, and only messages and the idle
    // limit remain.
    if (!input_finished_ && !chunk_wait_) {
      chunk_wait_ = start_pending<std::optional<core::FileData>>(
          wake_, audio_, [](core::AudioChunkSource& audio) { return audio.next(); });
    }
    if (!message_wait_) {
      message_wait_ = start_pending<std::optional<transport::WsEvent>>(
          wake_, socket_, [](transport::WsConnection& socket) { return transport::ws_next_event(socket); });
    }
    // Computed afresh in each step, and a step ends with the chunk or message it handles. With a
    // limit of 5000 ms, a chunk handled 3 s into the wait moves the deadline from 5 s to about 8
    // s.
    const auto idle_deadline = transport::deadline_after(transport::Clock::now(), idle_ms_);
    const auto end = co_await transport::wait_until_ready(wake_, std::nullopt, idle_deadline, [&] {
      return (chunk_wait_ && chunk_wait_->is_over()) || message_wait_->is_over();
    });

    if (chunk_wait_ && chunk_wait_->is_over()) {
      // Moving the pointer out empties the member, which lets the next step start a new wait. A
      // message that is ready too stays in message_wait_ for a later step.
      std::shared_ptr<ChunkWait> done = std::move(chunk_wait_);
      // Named values only: g++ 12 may destroy a temporary in a co_await
      // operand twice.
      std::optional<core::FileData> chunk;
      if (done->value) {
        chunk = std::move(*done->value);
      } else if (done->error) {
        // An error of the audio source leaves through next() to the caller; it is not queued as a
        // part. A wait with neither value nor error leaves `chunk` empty and counts as the end of
        // the input.
        std::rethrow_exception(done->error);
      }
      co_await on_audio(std::move(chunk));
      co_return;
    }
    if (message_wait_->is_over()) {
      std::shared_ptr<MessageWait> done = std::move(message_wait_);
      // value_or flattens the two levels: a wait without a value becomes an empty event. The error
      // travels beside it, and on_socket looks at it first.
      SocketOutcome outcome{std::move(done->value).value_or(std::nullopt), done->error};
      co_await on_socket(std::move(outcome));
      co_return;
    }
    // Reached only when neither wait is over, so a chunk or message that arrives together with the
    // deadline wins over the timeout.
    if (end == transport::WaitEnd::Deadline) fail(CoreError::timeout("websocket chunk idle timeout"));
  }

  // A chunk, or the end of the input when there is none.
  asio::awaitable<void> on_audio(std::optional<core::FileData> chunk) {
    std::string message;
    if (chunk) {
      Json append = Json::object();
      append["type"] = "input_audio_buffer.append";
      // The message needs base64 text: binary chunks are encoded here, while chunks already in
      // base64 are passed on without decoding.
      if (auto* bytes = std::get_if<core::FileData::Binary>(&chunk->value)) {
        append["audio"] = core::base64_encode(bytes->bytes);
      } else {
        append["audio"] = std::move(std::get<core::FileData::Base64>(chunk->value).text);
      }
      message = core::json_text(append);
    } else {
      // Stops step() from asking for more audio, but the session stays open: the commit tells the
      // service that the buffered audio is complete, and the final transcript arrives as a later
      // message.
      input_finished_ = true;
      if (commit_sent_) co_return;
      commit_sent_ = true;
      message = R"({"type":"input_audio_buffer.commit"})";
    }
    try {
      co_await transport::ws_send(*socket_, message);
    } catch (const CoreError& e) {
      fail(e);
    }
  }

  asio::awaitable<void> on_socket(SocketOutcome outcome) {
    if (outcome.error) {
      try {
        std::rethrow_exception(outcome.error);
      } catch (const CoreError& e) {
        fail(e);
      }
      co_return;
    }
    if (!outcome.event) {
      fail(api_error("realtime transcription socket closed before completion"));
      co_return;
    }
    const auto* text = std::get_if<transport::WsText>(&*outcome.event);
    // Frames other than text carry no event and queue nothing, yet they end the step and so
    // restart the idle limit.
    if (text == nullptr) co_return;
    RealtimeEventItems read = read_realtime_event(text->text, include_raw_chunks_, language_);
    // Queued before end() is called; end() leaves ready_ alone, so the closing event's parts are
    // still delivered.
    for (auto& item : read.items) ready_.push_back(std::move(item));
    if (read.ends) end();
  }

  void fail(const CoreError& error) {
    ready_.push_back(error);
    end();
  }

  // Releases the audio input (which ends waiting pushes) and the socket,
  // whose closing handshake runs on its own: the parts queued so far go to
  // the caller at once, not after the service has answered the close. A wait
  // still running keeps its part alive until it ends: the audio wait at
  // once, since the input is stopped; a message wait when the socket closes.
  void end() {
    // The body may run only once, because it leaves audio_ and socket_ null. The destructor calls
    // end() again after a finished session and relies on this check.
    if (ended_) return;
    ended_ = true;
    // stop() comes before the reset because a running audio task owns the source too: dropping
    // this reference alone would leave that task waiting.
    audio_->stop();
    audio_.reset();
    chunk_wait_.reset();
    asio::co_spawn(transport::runtime_executor(), close_socket(std::move(socket_)), asio::detached);
    message_wait_.reset();
  }

  // Takes the socket by value so that the coroutine frame owns it, and the stream may be destroyed
  // while the close is still running.
  static asio::awaitable<void> close_socket(std::shared_ptr<transport::WsConnection> socket) {
    co_await transport::ws_close(*socket);
  }

  std::shared_ptr<transport::WsConnection> socket_;
  std::optional<std::uint64_t> idle_ms_;
  std::optional<std::string> language_;
  // Shared, like socket_, because a background wait may outlive the stream and must keep the
  // object it uses alive.
  std::shared_ptr<core::AudioChunkSource> audio_;
  bool include_raw_chunks_;
  std::vector<core::Warning> warnings_;
  bool started_ = false;
  bool input_finished_ = false;
  bool commit_sent_ = false;
  bool ended_ = false;
  std::deque<TranscriptionStreamItem> ready_;
  // Both waits notify this one wakeup, so a single wait in step() covers audio and messages.
  transport::WakeupPtr wake_ = transport::make_wakeup();
  std::shared_ptr<ChunkWait> chunk_wait_;
  std::shared_ptr<MessageWait> message_wait_;
};

}  // namespace

// Text that is not JSON gives no items and does not end the session. When raw chunks are wanted,
// the raw part comes first, ahead of the parts derived from it, and is added even for an event
// that is not an object or has no known type. It holds a copy, as the handlers still read `event`.
RealtimeEventItems read_realtime_event(std::string_view text, bool include_raw_chunks,
                                       const std::optional<std::string>& language) {
  RealtimeEventItems out;
  Json event;
  try {
    event = core::parse_json_value(text);
  } catch (const core::JsonReadError&) {
    return out;
  }
  if (include_raw_chunks) out.items.push_back(TranscriptionStreamPart{TranscriptionStreamPart::Raw{event}});
  if (!event.is_object()) return out;
  const std::optional<std::string> type = string_member(event, "type");
  if (!type) return out;
  for (const auto& handler : kEventHandlers) {
    if (*type == handler.type) {
      handler.on(event, out, language);
      break;
    }
  }
  return out;
}

std::string realtime_transcription_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  constexpr std::string_view kPath = "/realtime?intent=transcription";
  if (base_url.starts_with("https://")) return "wss://" + std::string(base_url.substr(8)) + std::string(kPath);
  if (base_url.starts_with("http://")) return "ws://" + std::string(base_url.substr(7)) + std::string(kPath);
  return std::string(base_url) + std::string(kPath);
}

std::string realtime_session_update(std::string_view model_id, std::string_view format_type,
                                    std::optional<std::uint32_t> rate, const OpenAITranscriptionOptions& options) {
  Json format = Json::object();
  format["type"] = format_type;
  if (rate) format["rate"] = *rate;
  Json transcription = Json::object();
  transcription["model"] = model_id;
  if (options.language) transcription["language"] = *options.language;
  Json input = Json::object();
  input["format"] = std::move(format);
  input["transcription"] = std::move(transcription);
  // An explicit null turns off the service's own turn detection, so the audio forms one turn that
  // the stream closes with its commit when the input ends.
  input["turn_detection"] = nullptr;
  Json session = Json::object();
  session["type"] = "transcription";
  // Indexing a missing key creates it, so "audio" needs no object of its own beforehand.
  session["audio"]["input"] = std::move(input);
  if (options.include) session["include"] = *options.include;
  Json message = Json::object();
  message["type"] = "session.update";
  message["session"] = std::move(session);
  return core::json_text(message);
}

namespace {

// Warnings for the options given that a session cannot carry. Live sessions
// run gpt-realtime-whisper, which takes no prompt, keywords or languages.
std::vector<core::Warning> realtime_unsent_options(const OpenAITranscriptionOptions& options) {
  std::vector<core::Warning> warnings;
  const auto unsent = [&](std::string_view key, bool given) {
    if (given) warnings.push_back(common::unsent_option("openai", key, "not taken by a live session; not sent"));
  };
  unsent("prompt", options.prompt.has_value());
  unsent("keywords", options.keywords.has_value());
  unsent("languages", options.languages.has_value());
  unsent("temperature", options.temperature.has_value());
  unsent("timestampGranularities", options.timestamp_granularities.has_value());
  unsent("responseFormat", options.response_format.has_value());
  // This option is not an optional like the others, so being non-empty is what counts as given.
  unsent("chunkingStrategy", !options.chunking_strategy.empty());
  unsent("knownSpeakerNames", options.known_speaker_names.has_value());
  unsent("knownSpeakerReferences", options.known_speaker_references.has_value());
  return warnings;
}

}  // namespace

asio::awaitable<core::TranscriptionStreamResult> open_realtime_transcription(
    const OpenAIModelSettings& settings, core::TranscriptionStreamRequest request) {
  OpenAITranscriptionOptions options = read_openai_transcription_options(request.provider_options);
  std::vector<core::Warning> warnings = std::move(options.warnings);
  // The warnings were already moved out of `options`, but the fields checked here were not, so
  // this call still sees them all. Warnings from reading the options come first.
  for (auto& warning : realtime_unsent_options(options)) warnings.push_back(std::move(warning));
  transport::WsConnectRequest connect;
  connect.url = realtime_transcription_url(settings.config.base_url);
  const std::string message = realtime_session_update(settings.model_id, request.format_type, request.rate, options);
  for (auto& [name, value] : openai_request_headers(settings.config, request.headers)) {
    connect.headers.emplace_back(name, value);
  }
  // The stream keeps the idle limit itself: it counts from the last chunk
  // as well as the last message.
  connect.timeout = request.timeout;
  std::optional<std::uint64_t> idle_ms;
  // exchange both takes the limit and clears it in the connect request; left there, the connection
  // would apply a chunk limit of its own next to the stream's.
  if (connect.timeout) idle_ms = std::exchange(connect.timeout->chunk_ms, std::nullopt);
  connect.cancel = request.cancel;

  transport::WsConnection socket = co_await transport::ws_connect(std::move(connect));
  // Sent before the stream exists, so the session settings go out ahead of any audio. A failure to
  // connect or send is thrown to the caller here rather than delivered as a stream part.
  co_await transport::ws_send(socket, message);

  core::TranscriptionStreamResult result;
  result.request_body = message;
  result.response.timestamp = common::rfc3339_now();
  result.response.model_id = settings.model_id;
  result.stream = std::make_unique<RealtimeTranscriptionStream>(std::move(socket), idle_ms, options.language,
                                                                std::move(request.audio), request.include_raw_chunks,
                                                                std::move(warnings));
  co_return result;
}

}  // namespace drelvo::providers::openai
