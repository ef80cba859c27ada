#include "python/model_streaming.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/generate/openai_output.hpp"
#include "core/generate/stream_text.hpp"
#include "core/results/chat_completion_chunk.hpp"
#include "python/model_generation.hpp"
#include "python/py_ref.hpp"
#include "python/runtime_bridge.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

// A piece that cannot be written is sent as "{}" and the stream goes on.
template <class F>
std::string written_or_empty_object(F&& write) {
  try {
    return std::forward<F>(write)();
  } catch (const std::exception&) {
    return "{}";
  }
}

// The entries of `stream_text`: each part as JSON; an error item ends it.
class PartTexts {
 public:
  explicit PartTexts(std::unique_ptr<core::PartStream> stream) : stream_(std::move(stream)) {}

  asio::awaitable<std::optional<StreamEntry>> next() {
    std::optional<core::StreamItem> item = co_await stream_->next();
    if (!item) co_return std::nullopt;
    if (const auto* error = std::get_if<CoreError>(&*item)) co_return StreamEntry{std::make_exception_ptr(*error)};
    const auto& part = std::get<core::StreamPart>(*item);
    co_return StreamEntry{written_or_empty_object([&] {
      std::string text;
      core::serialize_stream_part(part, text);
      return text;
    })};
  }

 private:
  std::unique_ptr<core::PartStream> stream_;
};

// The entries of `stream_text_as_openai`: each chunk as JSON.
class ChunkTexts {
 public:
  ChunkTexts(std::unique_ptr<core::PartStream> stream, std::string model_id, bool include_usage,
             bool include_reasoning)
      : chunks_(std::move(stream), std::move(model_id), include_usage, include_reasoning) {}

  asio::awaitable<std::optional<StreamEntry>> next() {
    std::optional<core::ChatCompletionChunk> chunk = co_await chunks_.next();
    if (!chunk) co_return std::nullopt;
    co_return StreamEntry{written_or_empty_object([&] { return core::serialize_chat_completion_chunk(*chunk); })};
  }

 private:
  core::OpenAIChunkStream chunks_;
};

// Sends the texts of `texts` until they end, an error ends them or the
// receiver goes away. Gives the last entry to send (the end or the error),
// or nothing when the receiver is gone. `texts`, and the model's stream in
// it, is dropped on return, before the last entry waits for room.
template <class Texts>
asio::awaitable<std::optional<StreamEntry>> pump(Texts texts, StreamChannel& channel) {
  for (;;) {
    std::optional<StreamEntry> entry = co_await texts.next();
    if (!entry) co_return StreamEntry{StreamEnd{}};
    if (!std::holds_alternative<std::string>(*entry)) co_return entry;
    if (!co_await channel.send(std::move(*entry))) co_return std::nullopt;
  }
}

// The detached task of one stream. `open_texts` turns the opened stream into
// its entries. Whatever happens, the channel gets a last entry (unless the
// receiver is gone), so the iterator never waits for nothing.
template <class OpenTexts>
asio::awaitable<void> stream_producer(GenerationCall c, std::shared_ptr<StreamChannel> channel, OpenTexts open_texts) {
  std::optional<StreamEntry> last;
  try {
    core::StreamResult opened = co_await core::core_stream_text(c.model, std::move(c.prompt), std::move(c.options));
    last = co_await pump(open_texts(std::move(opened.stream), *c.model), *channel);
  } catch (...) {
    last = StreamEntry{std::current_exception()};
  }
  c.model.reset();
  if (last) co_await channel->send(std::move(*last));
}

// A stream flag of `opts.provider_options.openai.stream_options`: its value
// when it is a JSON boolean, true in every other case.
bool openai_stream_flag(const core::GenerateTextOptions& options, const std::string& name) {
  if (!options.provider_options) return true;
  const core::Json* openai = options.provider_options->find("openai");
  if (openai == nullptr || !openai->is_object()) return true;
  const auto stream_options = openai->find("stream_options");
  if (stream_options == openai->end() || !stream_options->is_object()) return true;
  const auto flag = stream_options->find(name);
  if (flag == stream_options->end() || !flag->is_boolean()) return true;
  return flag->get<bool>();
}

// Spawns the producer and gives the iterator; the caller never waits for
// the model here.
template <class OpenTexts>
PyRef start_stream(GenerationCall c, OpenTexts open_texts) {
  force_runtime();
  auto channel = std::make_shared<StreamChannel>();
  // The iterator may wait on the main thread whichever thread started the
  // stream, so every stream has a signal for Ctrl-C to fire.
  core::CancelSignal cancel;
  c.options.cancel_signal = cancel;
  spawn_detached(stream_producer(std::move(c), channel, std::move(open_texts)));
  return HeapType<StreamIteratorClass>::create(StreamReceiver(std::move(channel), std::move(cancel)));
}

PyRef stream_text(ModelContents& self, Call& call) {
  return start_stream(read_generation_call(self, call),
                      [](std::unique_ptr<core::PartStream> stream, const core::LanguageModelV4&) {
                        return PartTexts(std::move(stream));
                      });
}

PyRef stream_text_as_openai(ModelContents& self, Call& call) {
  GenerationCall c = read_generation_call(self, call);
  const bool include_usage = openai_stream_flag(c.options, "include_usage");
  const bool include_reasoning = openai_stream_flag(c.options, "include_reasoning");
  return start_stream(std::move(c), [include_usage, include_reasoning](std::unique_ptr<core::PartStream> stream,
                                                                       const core::LanguageModelV4& model) {
    return ChunkTexts(std::move(stream), std::string(model.model_id()), include_usage, include_reasoning);
  });
}

}  // namespace

StreamReceiver::~StreamReceiver() {
  if (!channel_) return;
  if (process_id_ != core::current_process_id()) {
    // The parent's channel as the fork copied it: its lock may be held by a
    // thread that did not come along. Left alone, on purpose never freed.
    new std::shared_ptr<StreamChannel>(std::move(channel_));
    return;
  }
  close();
}

void StreamReceiver::close() {
  // In the child of a fork there is nothing of its own to stop.
  if (!channel_ || process_id_ != core::current_process_id()) return;
  channel_->abandon();
  cancel_.fire();
}

StreamEntry StreamReceiver::end_aborted() {
  ended_ = true;
  batch_ = {};
  taken_ = 0;
  return StreamEntry{std::make_exception_ptr(CoreError::aborted())};
}

StreamEntry StreamReceiver::next() {
  if (ended_ || !channel_) return StreamEnd{};
  if (process_id_ != core::current_process_id()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "this stream was started by another process before fork(); its connection belongs to that "
                    "process and the stream cannot be read here");
    throw PythonError{};
  }
  if (channel_->abandoned()) return end_aborted();
  if (taken_ == batch_.size()) {
    batch_.clear();
    taken_ = 0;
    StreamChannel::Took took = channel_->take(batch_, std::chrono::milliseconds::zero());
    if (took == StreamChannel::Took::Nothing) {
      // Ctrl-C ends the stream as `close` does; the next call reports it.
      wait_interruptibly(
          [&](auto limit) {
            took = channel_->take(batch_, limit);
            return took != StreamChannel::Took::Nothing;
          },
          [this] { close(); });
    }
    if (took == StreamChannel::Took::Abandoned) return end_aborted();
  }
  StreamEntry entry = std::move(batch_[taken_++]);
  if (!std::holds_alternative<std::string>(entry)) {
    // The producer has sent its last entry and ends.
    ended_ = true;
    batch_ = {};
    taken_ = 0;
  }
  return entry;
}

PyRef stream_iterator_next(StreamReceiver& self) {
  StreamEntry entry = self.next();
  if (auto* text = std::get_if<std::string>(&entry)) return py_str(*text);
  if (auto* error = std::get_if<std::exception_ptr>(&entry)) std::rethrow_exception(*error);
  return PyRef();
}

namespace {

PyRef close_stream(StreamReceiver& self, Call&) {
  self.close();
  return py_none();
}

// No borrow: a close must reach a read that another thread has under way.
constexpr MethodDef<StreamIteratorClass> kCloseStream{
    "close",
    "close($self)\n--\n\n"
    "End the stream and its request at once, from any thread, also while\n"
    "another thread waits for the next part; calling it again does nothing.\n"
    "Unless the stream had already ended, the next read raises\n"
    "RequestAbortedError once and the iteration ends after it.",
    close_stream, Borrow::None};

}  // namespace

PyMethodDef* StreamIteratorClass::methods() { return closing_method_table<kCloseStream, kCloseStream>(); }

constexpr MethodDef<ModelClass> kStreamText{
    "stream_text",
    "stream_text($self, prompt_json, opts_json=None)\n--\n\n"
    "Stream the answer as it is generated.\n"
    "\n"
    "prompt_json: the prompt as JSON text, as for `generate_text`.\n"
    "opts_json: call options as for `generate_text`.\n"
    "Returns a StreamIterator that yields each stream part as JSON text.",
    stream_text};

constexpr MethodDef<ModelClass> kStreamTextAsOpenai{
    "stream_text_as_openai",
    "stream_text_as_openai($self, prompt_json, opts_json=None)\n--\n\n"
    "Stream the answer as OpenAI Chat Completion chunks, whatever the service\n"
    "behind the model.\n"
    "\n"
    "prompt_json: the prompt as JSON text, as for `generate_text`.\n"
    "opts_json: call options as for `generate_text`.\n"
    "Returns a StreamIterator that yields `chat.completion.chunk` objects as\n"
    "JSON text. `provider_options.openai.stream_options` may turn off the\n"
    "final usage chunk (`include_usage`) and the reasoning deltas\n"
    "(`include_reasoning`); both are on by default.",
    stream_text_as_openai};

}  // namespace drelvo::python
