#include "python/transcription_session.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <mutex>

#include "core/common/process_id.hpp"
#include "core/config/session_opts.hpp"
#include "core/media/media_models.hpp"
#include "python/json_arguments.hpp"
#include "python/media_classes.hpp"
#include "python/runtime_bridge.hpp"
#include "python/session_channel.hpp"
#include "transport/deadline.hpp"
#include "transport/wait_support.hpp"

namespace drelvo::python {

namespace asio = boost::asio;
using core::CoreError;

namespace {

constexpr std::size_t kAudioCapacity = 64;
constexpr std::size_t kPartsCapacity = 256;

using AudioChannel = SessionChannel<AudioChunk>;
using PartsChannel = SessionChannel<SessionPartEntry>;

// One sending handle of the audio channel. The input ends when the last
// handle goes, so a push still running in another thread keeps it open.
class AudioSender {
 public:
  struct Shared {
    explicit Shared(std::shared_ptr<AudioChannel> c) : channel(std::move(c)) {}
    std::shared_ptr<AudioChannel> channel;
    std::atomic<int> senders{0};
  };

  explicit AudioSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { ++shared_->senders; }
  AudioSender(const AudioSender& other) : AudioSender(other.shared_) {}
  AudioSender& operator=(const AudioSender&) = delete;
  ~AudioSender() {
    if (--shared_->senders == 0) shared_->channel->finish();
  }

  AudioChannel& channel() const { return *shared_->channel; }
  const std::shared_ptr<AudioChannel>& channel_ptr() const { return shared_->channel; }

 private:
  std::shared_ptr<Shared> shared_;
};

// The receiving end of the audio channel as the model's audio input.
class ChannelAudioSource final : public core::AudioChunkSource {
 public:
  explicit ChannelAudioSource(std::shared_ptr<AudioChannel> channel) : channel_(std::move(channel)) {}
  ~ChannelAudioSource() override { channel_->abandon(); }
  void stop() override { channel_->abandon(); }

  asio::awaitable<std::optional<core::FileData>> next() override {
    std::optional<AudioChunk> chunk = co_await channel_->receive();
    if (!chunk) co_return std::nullopt;
    co_return core::FileData{core::FileData::Binary{std::move(*chunk)}};
  }

 private:
  std::shared_ptr<AudioChannel> channel_;
};

// The receiving end of the parts channel, taken by one `next_part` at a
// time: the turn is a channel of one slot, held by whoever put into it.
// Entries given back by a `next_part` that was interrupted after taking
// them come before the channel's.
struct PartsReceiver {
  explicit PartsReceiver(std::shared_ptr<PartsChannel> c)
      : channel(std::move(c)), turn(transport::runtime_executor(), 1) {}
  ~PartsReceiver() { channel->abandon(); }

  void give_back(SessionPartEntry entry) {
    std::lock_guard lock(mutex);
    returned.push_front(std::move(entry));
  }
  std::optional<SessionPartEntry> take_returned() {
    std::lock_guard lock(mutex);
    if (returned.empty()) return std::nullopt;
    SessionPartEntry entry = std::move(returned.front());
    returned.pop_front();
    return entry;
  }

  std::shared_ptr<PartsChannel> channel;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> turn;
  std::mutex mutex;
  std::deque<SessionPartEntry> returned;
};

}  // namespace

struct SessionState {
  core::CancelSignal cancel;
  // Fired when the session object goes or the driver finishes, so that the
  // linking task never outlives the session.
  core::CancelSignal link_end;
  std::mutex audio_mutex;
  std::optional<AudioSender> audio_tx;
  std::shared_ptr<PartsReceiver> parts_rx;

  ~SessionState() {
    audio_tx.reset();
    link_end.fire();
  }
};

TranscriptionSessionContents::TranscriptionSessionContents(std::shared_ptr<SessionState> s)
    : state(std::move(s)), process_id(core::current_process_id()) {}

TranscriptionSessionContents::~TranscriptionSessionContents() {
  if (state && process_id != core::current_process_id()) {
    // The parent's state as the fork copied it: its locks may be held by
    // threads that did not come along. Left alone, on purpose never freed.
    new std::shared_ptr<SessionState>(std::move(state));
  }
}

namespace {

// Raises RuntimeError in a process other than the one that started the
// session.
void check_process(const TranscriptionSessionContents& self) {
  if (self.process_id == core::current_process_id()) return;
  PyErr_SetString(PyExc_RuntimeError,
                  "this transcription session was started by another process before fork(); its connection "
                  "belongs to that process and the session cannot be used here");
  throw PythonError{};
}

// Puts `entry` at once when there is room, else waits for room or the
// driver's signal. False when the entry was not put.
asio::awaitable<bool> put_part(PartsChannel& parts, SessionPartEntry entry, const core::CancelSignal& signal) {
  switch (parts.try_send(entry)) {
    case PartsChannel::Put::Done:
      co_return true;
    case PartsChannel::Put::Gone:
      co_return false;
    case PartsChannel::Put::Full:
      break;
  }
  co_return co_await parts.send_unless_cancelled(std::move(entry), signal);
}

core::TranscriptionStreamRequest stream_request(const core::SessionOpts& opts,
                                                std::unique_ptr<core::AudioChunkSource> audio,
                                                const core::CancelSignal& driver) {
  core::TranscriptionStreamRequest request;
  request.audio = std::move(audio);
  if (opts.input_audio_format) {
    request.format_type = opts.input_audio_format->format_type;
    request.rate = opts.input_audio_format->rate;
  } else {
    request.format_type = "audio/pcm";
  }
  request.provider_options = opts.provider_options;
  request.headers = opts.headers;
  request.timeout = opts.timeout;
  request.include_raw_chunks = opts.include_raw_chunks.value_or(false);
  request.cancel = driver;
  return request;
}

// Moves the parts of the model's stream into the parts channel. An error
// is the last entry; whatever happens the channel is finished, so a waiting
// `next_part` always wakes.
asio::awaitable<void> transcription_session_driver(core::SessionOpts opts, core::CancelSignal driver,
                                                   core::TranscriptionModelPtr model,
                                                   std::shared_ptr<PartsChannel> parts,
                                                   std::unique_ptr<core::AudioChunkSource> audio,
                                                   core::CancelSignal link_end) {
  std::optional<SessionPartEntry> last;
  bool last_waits_for_room = false;
  try {
    core::TranscriptionStreamRequest request = stream_request(opts, std::move(audio), driver);
    core::TranscriptionStreamResult opened = co_await model->do_stream(std::move(request));
    std::unique_ptr<core::TranscriptionPartStream> stream = std::move(opened.stream);
    for (;;) {
      std::optional<core::TranscriptionStreamItem> item = co_await stream->next();
      if (!item) break;
      if (const auto* error = std::get_if<CoreError>(&*item)) {
        last = SessionPartEntry{std::make_exception_ptr(*error)};
        break;
      }
      std::string text;
      text.reserve(128);
      try {
        text = core::serialize_transcription_stream_part(std::get<core::TranscriptionStreamPart>(*item));
      } catch (const std::exception& e) {
        last = SessionPartEntry{std::make_exception_ptr(CoreError::json_parse(std::string("serialize part: ") + e.what()))};
        last_waits_for_room = true;
        break;
      }
      SessionPartEntry entry{std::move(text)};
      if (!co_await put_part(*parts, std::move(entry), driver)) break;
    }
  } catch (...) {
    last = SessionPartEntry{std::current_exception()};
  }
  // The stream, and with it the socket and the audio input, is gone here.
  model.reset();
  try {
    if (last && last_waits_for_room) {
      co_await parts->send(std::move(*last));
    } else if (last) {
      co_await put_part(*parts, std::move(*last), driver);
    }
  } catch (...) {
  }
  parts->finish();
  link_end.fire();
}

// Fires the driver's signal once the session's fires; ends without firing
// when the session ends otherwise.
asio::awaitable<void> transcription_cancel_link(core::CancelSignal session, core::CancelSignal driver,
                                                core::CancelSignal link_end) {
  auto wakeup = transport::make_wakeup();
  auto registration = link_end.on_fire([wakeup] { wakeup->notify(); });
  const auto end =
      co_await transport::wait_until_ready(wakeup, session, std::nullopt, [&] { return link_end.is_cancelled(); });
  if (end == transport::WaitEnd::Cancelled) driver.fire();
}

PyRef start_transcription_session(Call& call) {
  const auto& model = instance_arg<TranscriptionModelClass>(call, 0);
  std::optional<core::SessionOpts> opts = read_options_text<core::SessionOpts>(
      call.optional_str(1), CoreError::invalid_argument, "invalid opts_json: ");

  auto state = std::make_shared<SessionState>();
  core::CancelSignal driver;
  force_runtime();
  spawn_detached(transcription_cancel_link(state->cancel, driver, state->link_end));

  auto audio = std::make_shared<AudioChannel>(transport::runtime_executor(), kAudioCapacity);
  auto parts = std::make_shared<PartsChannel>(transport::runtime_executor(), kPartsCapacity);
  state->audio_tx.emplace(std::make_shared<AudioSender::Shared>(audio));
  state->parts_rx = std::make_shared<PartsReceiver>(parts);
  spawn_detached(transcription_session_driver(opts.value_or(core::SessionOpts{}), driver, model.model, parts,
                                              std::make_unique<ChannelAudioSource>(audio), state->link_end));
  return HeapType<TranscriptionSessionClass>::create(TranscriptionSessionContents(std::move(state)));
}

// A new handle of the audio channel, or the error of an ended input.
AudioSender audio_sender(SessionState& state) {
  std::lock_guard lock(state.audio_mutex);
  if (!state.audio_tx) throw CoreError::other("audio input already finished");
  return *state.audio_tx;
}

asio::awaitable<bool> send_chunk(AudioSender sender, AudioChunk chunk) {
  co_return co_await sender.channel().send(std::move(chunk));
}

PyRef push_audio(TranscriptionSessionContents& self, Call& call) {
  check_process(self);
  PyObject* data = call.get(0);
  if (data == nullptr || !PyBytes_Check(data)) call.type_error(0, "bytes");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(data));
  if (bytes == nullptr) throw PythonError{};
  AudioChunk chunk(bytes, bytes + PyBytes_Size(data));

  AudioSender sender = audio_sender(*self.state);
  bool put = false;
  switch (sender.channel().try_send(chunk)) {
    case AudioChannel::Put::Done:
      put = true;
      break;
    case AudioChannel::Put::Gone:
      break;
    case AudioChannel::Put::Full:
      put = run_on_runtime(send_chunk(sender, std::move(chunk)));
      break;
  }
  if (!put) throw CoreError::other("session ended");
  return py_none();
}

PyRef input_done(TranscriptionSessionContents& self, Call&) {
  check_process(self);
  std::lock_guard lock(self.state->audio_mutex);
  self.state->audio_tx.reset();
  return py_none();
}

enum class Took { Entry, End, TimedOut };

// One `next_part`, shared by its caller and the task that takes for it. A
// caller interrupted by a signal leaves: what the task took, before or
// after, goes back to the receiver, never into the void.
struct Take {
  std::mutex mutex;
  bool caller_left = false;
  Took took = Took::End;
  std::optional<SessionPartEntry> entry;
  core::CancelSignal stop;

  void leave(PartsReceiver& rx) {
    std::lock_guard lock(mutex);
    caller_left = true;
    if (entry) rx.give_back(std::move(*entry));
    entry.reset();
    stop.fire();
  }
};

// Frees the turn when the take ends, however it ends.
struct TurnHeld {
  PartsReceiver& rx;
  ~TurnHeld() { rx.turn.try_receive([](boost::system::error_code) {}); }
};

asio::awaitable<void> take_part(std::shared_ptr<PartsReceiver> rx, std::optional<std::uint64_t> limit_ms,
                                std::shared_ptr<Take> take) {
  co_await rx->turn.async_send(boost::system::error_code{}, asio::use_awaitable);
  TurnHeld held{*rx};
  if (take->stop.is_cancelled()) co_return;
  // A limit beyond what the clock holds means no limit.
  const auto deadline = transport::deadline_after(transport::Clock::now(), limit_ms);
  Took took = Took::Entry;
  std::optional<SessionPartEntry> entry = rx->take_returned();
  if (!entry) {
    switch (co_await rx->channel->receive_until(deadline, entry, take->stop)) {
      case PartsChannel::Take::Item:
        break;
      case PartsChannel::Take::End:
        took = Took::End;
        break;
      case PartsChannel::Take::Empty:
        took = Took::TimedOut;
        break;
    }
  }
  std::lock_guard lock(take->mutex);
  if (take->caller_left) {
    if (entry) rx->give_back(std::move(*entry));
    co_return;
  }
  take->took = took;
  take->entry = std::move(entry);
}

PyRef next_part(TranscriptionSessionContents& self, Call& call) {
  check_process(self);
  std::optional<std::uint64_t> limit_ms;
  if (auto ms = call.i64_if_given(0); ms && *ms >= 0) limit_ms = static_cast<std::uint64_t>(*ms);
  auto take = std::make_shared<Take>();
  const auto& rx = self.state->parts_rx;
  run_on_runtime(take_part(rx, limit_ms, take), [take, rx] { take->leave(*rx); });
  switch (take->took) {
    case Took::TimedOut:
      throw CoreError::timeout("no transcription part within timeout");
    case Took::End:
      return py_none();
    case Took::Entry:
      break;
  }
  if (auto* error = std::get_if<std::exception_ptr>(&*take->entry)) std::rethrow_exception(*error);
  return py_str(std::get<std::string>(*take->entry));
}

PyRef close(TranscriptionSessionContents& self, Call&) {
  // In the child of a fork there is nothing of its own to stop.
  if (self.process_id != core::current_process_id()) return py_none();
  {
    std::lock_guard lock(self.state->audio_mutex);
    self.state->audio_tx.reset();
  }
  self.state->cancel.fire();
  return py_none();
}

constexpr MethodDef<TranscriptionSessionClass> kPushAudio{
    "push_audio",
    "push_audio($self, data)\n--\n\n"
    "Send one chunk of audio (`bytes`). Waits, without the interpreter lock,\n"
    "while 64 chunks are queued. Raises OtherError after `input_done` or once\n"
    "the session has ended.",
    push_audio};

constexpr MethodDef<TranscriptionSessionClass> kInputDone{"input_done",
                                                          "input_done($self)\n--\n\n"
                                                          "End the audio input; the service then transcribes what it got. Calling\n"
                                                          "it again does nothing.",
                                                          input_done};

constexpr MethodDef<TranscriptionSessionClass> kNextPart{
    "next_part",
    "next_part($self, timeout_ms=...)\n--\n\n"
    "The next part of the transcription as JSON text, or None once the\n"
    "session has ended; raises the error that ended it. With `timeout_ms` of 0\n"
    "or more, raises APITimeoutError when no part came in time, and the session\n"
    "goes on; without it (or with a negative value) waits as long as it takes.",
    next_part};

constexpr MethodDef<TranscriptionSessionClass> kClose{"close",
                                                      "close($self)\n--\n\n"
                                                      "Stop the session and its connection. Parts already queued can still be\n"
                                                      "taken; then `next_part` raises RequestAbortedError for the aborted\n"
                                                      "session, and gives None after that. Pushing raises OtherError.\n"
                                                      "Leaving a `with` block calls it.",
                                                      close};

}  // namespace

PyMethodDef* TranscriptionSessionClass::methods() { return closing_method_table<kClose, kPushAudio, kInputDone, kNextPart, kClose>(); }

constexpr FunctionDef kStartTranscriptionSession{
    "start_transcription_session",
    "start_transcription_session(model, opts_json=None)\n--\n\n"
    "Open a live transcription session on a realtime `TranscriptionModel` and\n"
    "return it at once; it connects in the background.\n"
    "\n"
    "`opts_json` (optional): {\"input_audio_format\": {\"format_type\", \"rate\"},\n"
    "\"provider_options\", \"headers\", \"include_raw_chunks\", \"timeout\"}.\n"
    "`next_part` gives the parts as JSON text.",
    start_transcription_session};

}  // namespace drelvo::python
