#include "providers/openai/realtime_transcription.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <exception>
#include <mutex>

#include "core/common/base64.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_write.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/media_request.hpp"
#include "transport/wakeup.hpp"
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

// A message abandoned by a lost race ends with operation_aborted and takes
// nothing from its source; any other outcome is real.
bool abandoned(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

using Strand = asio::strand<asio::any_io_executor>;

// One side of the wait for "a chunk or a message": an operation run as its
// own task, whose outcome the stream reads once the task is over. A task
// that loses the race is cancelled through `cancel` and ends without taking
// anything. Asio may drop a task cancelled before it began running, without
// a completion; the task's `Finished` still reports it over, so the stream
// never waits for it.
template <class T>
struct Branch {
  explicit Branch(std::shared_ptr<transport::Wakeup> w) : wake(std::move(w)) {}
  std::shared_ptr<transport::Wakeup> wake;
  asio::cancellation_signal cancel;  // emitted on the stream's strand only
  std::mutex mutex;
  bool over = false;
  std::optional<T> value;
  std::exception_ptr error;

  bool is_over() {
    std::lock_guard lock(mutex);
    return over;
  }
};

template <class T>
class Finished {
 public:
  explicit Finished(std::shared_ptr<Branch<T>> branch) : branch_(std::move(branch)) {}
  Finished(Finished&& other) noexcept = default;
  ~Finished() {
    if (!branch_) return;
    {
      std::lock_guard lock(branch_->mutex);
      branch_->over = true;
    }
    branch_->wake->notify();
  }
  Branch<T>& branch() { return *branch_; }

 private:
  std::shared_ptr<Branch<T>> branch_;
};

// `finished` comes first so that it goes last, after `op`.
template <class T>
asio::awaitable<void> run_branch(Finished<T> finished, asio::awaitable<T> op) {
  try {
    T value = co_await std::move(op);
    std::lock_guard lock(finished.branch().mutex);
    finished.branch().value = std::move(value);
  } catch (...) {
    std::lock_guard lock(finished.branch().mutex);
    finished.branch().error = std::current_exception();
  }
}

template <class T>
std::shared_ptr<Branch<T>> start_branch(const Strand& strand, std::shared_ptr<transport::Wakeup> wake,
                                        asio::awaitable<T> op) {
  auto branch = std::make_shared<Branch<T>>(std::move(wake));
  asio::co_spawn(strand, run_branch(Finished<T>(branch), std::move(op)),
                 asio::bind_cancellation_slot(branch->cancel.slot(), asio::detached));
  return branch;
}

class RealtimeTranscriptionStream final : public core::TranscriptionPartStream {
 public:
  RealtimeTranscriptionStream(Strand strand, transport::WsConnection socket, std::optional<std::string> language,
                              std::unique_ptr<core::AudioChunkSource> audio, bool include_raw_chunks)
      : strand_(std::move(strand)),
        socket_(std::move(socket)),
        language_(std::move(language)),
        audio_(std::move(audio)),
        include_raw_chunks_(include_raw_chunks) {}

  asio::awaitable<std::optional<TranscriptionStreamItem>> next() override {
    if (!started_) {
      started_ = true;
      co_return TranscriptionStreamItem{TranscriptionStreamPart{TranscriptionStreamPart::StreamStart{}}};
    }
    while (ready_.empty() && !ended_) co_await step();
    if (ready_.empty()) co_return std::nullopt;
    TranscriptionStreamItem item = std::move(ready_.front());
    ready_.pop_front();
    co_return item;
  }

 private:
  struct SocketOutcome {
    std::optional<transport::WsEvent> event;
    std::exception_ptr error;
  };

  // Waits for the next chunk (while the input is open) or message, and
  // queues what they cause. A chunk goes first when both are there.
  asio::awaitable<void> step() {
    if (input_finished_) {
      SocketOutcome outcome;
      try {
        outcome.event = co_await transport::ws_next_event(socket_);
      } catch (...) {
        outcome.error = std::current_exception();
      }
      co_await on_socket(std::move(outcome));
      co_return;
    }
    auto wake = std::make_shared<transport::Wakeup>();
    auto audio = start_branch(strand_, wake, audio_->next());
    auto socket = start_branch(strand_, wake, transport::ws_next_event(socket_));
    while (!audio->is_over() && !socket->is_over()) co_await wake->wait();
    asio::dispatch(strand_, [audio, socket] {
      if (!audio->is_over()) audio->cancel.emit(asio::cancellation_type::terminal);
      if (!socket->is_over()) socket->cancel.emit(asio::cancellation_type::terminal);
    });
    while (!audio->is_over() || !socket->is_over()) co_await wake->wait();

    // Named values only: g++ 12 may destroy a temporary in a co_await
    // operand twice.
    if (audio->value) {
      std::optional<core::FileData> chunk = std::move(*audio->value);
      co_await on_audio(std::move(chunk));
    } else if (audio->error && !abandoned(audio->error)) {
      std::rethrow_exception(audio->error);
    }
    if (ended_) co_return;
    SocketOutcome outcome;
    if (socket->value) {
      outcome.event = std::move(*socket->value);
    } else if (socket->error && !abandoned(socket->error)) {
      outcome.error = socket->error;
    } else {
      co_return;
    }
    co_await on_socket(std::move(outcome));
  }

  asio::awaitable<void> on_audio(std::optional<core::FileData> chunk) {
    std::string message;
    if (chunk) {
      Json append = Json::object();
      append["type"] = "input_audio_buffer.append";
      if (auto* bytes = std::get_if<core::FileData::Binary>(&chunk->value)) {
        append["audio"] = core::base64_encode(bytes->bytes);
      } else {
        append["audio"] = std::move(std::get<core::FileData::Base64>(chunk->value).text);
      }
      message = core::json_text(append);
    } else {
      input_finished_ = true;
      if (commit_sent_) co_return;
      commit_sent_ = true;
      message = R"({"type":"input_audio_buffer.commit"})";
    }
    try {
      co_await transport::ws_send(socket_, message);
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
    if (text == nullptr) co_return;
    Json event;
    try {
      event = core::parse_json_value(text->text);
    } catch (const std::exception&) {
      co_return;
    }
    if (include_raw_chunks_) ready_.push_back(TranscriptionStreamPart{TranscriptionStreamPart::Raw{event}});
    if (!event.is_object()) co_return;
    const std::optional<std::string> type = string_member(event, "type");
    if (!type) co_return;
    for (const auto& handler : kHandlers) {
      if (*type == handler.type) {
        co_await (this->*handler.on)(event);
        co_return;
      }
    }
  }

  asio::awaitable<void> on_delta(const Json& event) {
    ready_.push_back(TranscriptionStreamPart{TranscriptionStreamPart::TranscriptDelta{
        string_member(event, "item_id"), string_member(event, "delta").value_or(""), std::nullopt}});
    co_return;
  }

  asio::awaitable<void> on_completed(const Json& event) {
    std::string text = string_member(event, "transcript").value_or("");
    TranscriptionStreamPart::TranscriptFinal final_part;
    final_part.id = string_member(event, "item_id");
    final_part.text = text;
    ready_.push_back(TranscriptionStreamPart{std::move(final_part)});
    TranscriptionStreamPart::Finish finish;
    finish.text = std::move(text);
    finish.language = language_;
    ready_.push_back(TranscriptionStreamPart{std::move(finish)});
    co_await close_and_end();
  }

  asio::awaitable<void> on_error(const Json& event) {
    ready_.push_back(api_error(error_message(event, "realtime transcription error")));
    co_await close_and_end();
  }

  // Not in the documented event list, but a failed transcription sends no
  // "completed" event, so the session would otherwise wait for ever.
  asio::awaitable<void> on_failed(const Json& event) {
    ready_.push_back(api_error(error_message(event, "realtime transcription failed")));
    co_await close_and_end();
  }

  struct Handler {
    std::string_view type;
    asio::awaitable<void> (RealtimeTranscriptionStream::*on)(const Json&);
  };
  static constexpr Handler kHandlers[] = {
      {"conversation.item.input_audio_transcription.delta", &RealtimeTranscriptionStream::on_delta},
      {"conversation.item.input_audio_transcription.completed", &RealtimeTranscriptionStream::on_completed},
      {"conversation.item.input_audio_transcription.failed", &RealtimeTranscriptionStream::on_failed},
      {"error", &RealtimeTranscriptionStream::on_error},
  };

  void fail(const CoreError& error) {
    ready_.push_back(error);
    end();
  }

  asio::awaitable<void> close_and_end() {
    co_await transport::ws_close(socket_);
    end();
  }

  // Releases the audio input (which ends waiting pushes) and the socket.
  void end() {
    ended_ = true;
    audio_.reset();
    socket_ = transport::WsConnection();
  }

  Strand strand_;
  transport::WsConnection socket_;
  std::optional<std::string> language_;
  std::unique_ptr<core::AudioChunkSource> audio_;
  bool include_raw_chunks_;
  bool started_ = false;
  bool input_finished_ = false;
  bool commit_sent_ = false;
  bool ended_ = false;
  std::deque<TranscriptionStreamItem> ready_;
};

}  // namespace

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
  input["turn_detection"] = nullptr;
  Json session = Json::object();
  session["type"] = "transcription";
  session["audio"]["input"] = std::move(input);
  if (options.include) session["include"] = *options.include;
  Json message = Json::object();
  message["type"] = "session.update";
  message["session"] = std::move(session);
  return core::json_text(message);
}

asio::awaitable<core::TranscriptionStreamResult> open_realtime_transcription(
    const OpenAIModelSettings& settings, core::TranscriptionStreamRequest request) {
  const OpenAITranscriptionOptions options = read_openai_transcription_options(request.provider_options);
  transport::WsConnectRequest connect;
  connect.url = realtime_transcription_url(settings.config.base_url);
  const std::string message = realtime_session_update(settings.model_id, request.format_type, request.rate, options);
  for (auto& [name, value] : openai_request_headers(settings.config, request.headers)) {
    connect.headers.emplace_back(name, value);
  }
  connect.timeout = request.timeout;
  connect.cancel = request.cancel;

  transport::WsConnection socket = co_await transport::ws_connect(std::move(connect));
  co_await transport::ws_send(socket, message);

  core::TranscriptionStreamResult result;
  result.request_body = message;
  result.response.timestamp = common::rfc3339_now();
  result.response.model_id = settings.model_id;
  result.stream = std::make_unique<RealtimeTranscriptionStream>(asio::make_strand(co_await asio::this_coro::executor),
                                                                std::move(socket), options.language,
                                                                std::move(request.audio), request.include_raw_chunks);
  co_return result;
}

}  // namespace drelvo::providers::openai
