/*
 * Runs each media model's operation for Python and returns its result as JSON text. A method
 * function copies its arguments out of the call and reads the JSON ones into typed values. What is
 * to be warned about gathers in a local `skipped` list. `run_media_call` then ties the request to
 * Ctrl-C and waits for `media_json`, the task that awaits the model, puts the gathered warnings
 * before the model's own and writes the text. Argument texts that cannot be read throw before any
 * task starts. The tables and factories at the end bind these functions to their Python classes.
 */
#include "python/media_classes.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/media/media_call_arguments.hpp"
#include "python/json_arguments.hpp"
#include "python/result_text.hpp"
#include "python/runtime_bridge.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

using Warnings = std::vector<core::Warning>;

// Gives no value when the text is absent, blank or "null", so a caller can tell "no options" from
// a record with default fields. Any other text must read as a whole T, or an invalid-argument
// error starting "invalid opts: " is thrown. Members that no field reads are appended to `skipped`
// and do not fail the call.
template <class T>
std::optional<T> read_opts(const std::optional<std::string>& text, Warnings& skipped) {
  return read_options_text<T>(text, CoreError::invalid_argument, "invalid opts: ", &skipped);
}

// For methods whose options are their only argument. There is no test for "no options" here, so a
// blank text goes to the JSON reader and fails as invalid JSON, where `read_opts` would give no
// value.
template <class T>
T read_required_opts(const std::string& text, Warnings& skipped) {
  return read_json_text<T>(text, CoreError::invalid_argument, "invalid opts: ", &skipped);
}

// Keeps the order within both lists: with `warnings` [c] and `first` [a, b] the result is [a, b,
// c]. `first` is taken by value because its elements are moved out.
void put_first(Warnings& warnings, Warnings first) {
  warnings.insert(warnings.begin(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
}
// For results whose warning list may be absent. The early return keeps an absent list absent when
// there is nothing to add; without it `emplace` would turn "no list" into an empty one.
void put_first(std::optional<Warnings>& warnings, Warnings first) {
  if (first.empty()) return;
  // Both branches give a plain `Warnings` lvalue, so this calls the overload above and not itself.
  put_first(warnings ? *warnings : warnings.emplace(), std::move(first));
}

// The operation and the writing of its result run on the runtime; the task
// owns the model and the options until it ends. `skipped`: the warnings
// about the caller's options, put before the model's own.
template <auto Operation, auto Serialize, class Ptr, class Options>
asio::awaitable<std::string> media_json(Ptr model, Options options, Warnings skipped) {
  // `options` is a by-value parameter and so lives in the coroutine frame, which keeps it valid
  // while the operation is suspended. A reference parameter would depend on the caller's object
  // instead.
  auto result = co_await ((*model).*Operation)(options);
  // Must come before the result is written, since a later merge would not reach the text. The type
  // of `result.warnings` picks the overload of `put_first`.
  put_first(result.warnings, std::move(skipped));
  co_return write_result([&] { return Serialize(result); });
}

// Ctrl-C on the main thread cancels the request, as for the text calls.
template <auto Operation, auto Serialize, class Ptr, class Options>
PyRef run_media_call(const Ptr& model, Options options, Warnings skipped) {
  // Stands before the call below because it is handed `skipped`, which is moved into the task
  // there; a warning added after that move would be lost.
  core::warn_stream_time_limits(options.timeout, skipped);
  std::function<void()> on_interrupt;
  // Without a signal `on_interrupt` stays empty and `options.cancel_signal` keeps what it held.
  // With one, the options and the callback get copies of the same signal, so firing it from the
  // callback is what the running operation sees. The options must receive it before they are moved
  // into the task.
  if (auto cancel = interrupt_signal()) {
    options.cancel_signal = cancel;
    on_interrupt = [s = *cancel] { s.fire(); };
  }
  // The model pointer is copied into the task, while options and warnings are moved. The Python
  // string is built only after `run_here` has returned the finished text.
  return py_str(
      run_here(media_json<Operation, Serialize>(model, std::move(options), std::move(skipped)), on_interrupt));
}

// The options are read before the values, so when both texts are faulty the error names "invalid
// opts: ".
PyRef embed(EmbeddingModelClass::Contents& self, Call& call) {
  const std::string values_json = call.str(0);
  const std::optional<std::string> opts_json = call.optional_str(1);
  Warnings skipped;
  auto given = read_opts<core::EmbeddingCallOptions>(opts_json, skipped);
  // No warning list is passed: the document is a plain array of strings, so there are no members
  // to skip.
  auto values =
      read_json_text<std::vector<std::string>>(values_json, CoreError::invalid_argument, "invalid values_json: ");
  // Joins the argument with the optional record. With `values_json` ["a", "b"] and options holding
  // "values": [], the two texts are what is sent, as the method's help text promises.
  auto options = core::embedding_call_options(std::move(values), std::move(given), skipped);
  return run_media_call<&core::EmbeddingModelV4::do_embed, &core::serialize_embedding_result>(self.model,
                                                                                               std::move(options), std::move(skipped));
}

// Here the documents are read before the options, the reverse of `embed`, so a fault in
// `docs_json` is reported first. Members of `docs_json` that no field reads give no warning, as no
// list is passed for them.
PyRef rerank(RerankingModelClass::Contents& self, Call& call) {
  std::string query = call.str(0);
  const std::string docs_json = call.str(1);
  const std::optional<std::string> opts_json = call.optional_str(2);
  Warnings skipped;
  auto documents =
      read_json_text<core::RerankingDocuments>(docs_json, CoreError::invalid_argument, "invalid docs_json: ");
  auto given = read_opts<core::RerankingCallOptions>(opts_json, skipped);
  auto options = core::reranking_call_options(std::move(query), std::move(documents), std::move(given), skipped);
  return run_media_call<&core::RerankingModelV4::do_rerank, &core::serialize_reranking_result>(self.model,
                                                                                                std::move(options), std::move(skipped));
}

// The audio stays base64 text here and is moved on without being decoded, which avoids copying a
// large string again.
PyRef transcribe(TranscriptionModelClass::Contents& self, Call& call) {
  std::string audio_base64 = call.str(0);
  std::string media_type = call.str(1);
  const std::optional<std::string> opts_json = call.optional_str(2);
  Warnings skipped;
  auto given = read_opts<core::TranscriptionCallOptions>(opts_json, skipped);
  auto options =
      core::transcription_call_options(std::move(audio_base64), std::move(media_type), std::move(given), skipped);
  return run_media_call<&core::TranscriptionModelV4::do_generate, &core::serialize_transcription_result>(
      self.model, std::move(options), std::move(skipped));
}

// Follows the same path as `transcribe`: the content stays base64 text, and the options record is
// joined with the two arguments before the run.
PyRef upload_file(FilesClass::Contents& self, Call& call) {
  std::string data_base64 = call.str(0);
  std::string media_type = call.str(1);
  const std::optional<std::string> opts_json = call.optional_str(2);
  Warnings skipped;
  auto given = read_opts<core::UploadFileCallOptions>(opts_json, skipped);
  auto options =
      core::upload_file_call_options(std::move(data_base64), std::move(media_type), std::move(given), skipped);
  return run_media_call<&core::FilesV4::upload_file_op, &core::serialize_upload_file_result>(self.model,
                                                                                              std::move(options), std::move(skipped));
}

// Both the argument and the options record may carry a query. This function does not choose
// between them: `search_call_options` does, and the help text below states that given options win.
PyRef search(SearchModelClass::Contents& self, Call& call) {
  std::string query = call.str(0);
  const std::optional<std::string> opts_json = call.optional_str(1);
  Warnings skipped;
  auto given = read_opts<core::SearchCallOptions>(opts_json, skipped);
  auto options = core::search_call_options(std::move(query), std::move(given), skipped);
  return run_media_call<&core::SearchModelV4::do_search, &core::serialize_search_result>(self.model,
                                                                                          std::move(options), std::move(skipped));
}

// The one argument is the complete options record, so there is no joining step as in `embed`, and
// leaving it out is not allowed.
PyRef generate_speech(SpeechModelClass::Contents& self, Call& call) {
  const std::string opts_json = call.str(0);
  Warnings skipped;
  auto options = read_required_opts<core::SpeechCallOptions>(opts_json, skipped);
  return run_media_call<&core::SpeechModelV4::do_generate, &core::serialize_speech_result>(self.model,
                                                                                           std::move(options), std::move(skipped));
}

// The prompt is an optional field of the record, so its absence passes the reader and has to be
// caught here: {"n": 2} reads without error and is then refused before a task starts.
PyRef generate_image(ImageModelClass::Contents& self, Call& call) {
  const std::string opts_json = call.str(0);
  Warnings skipped;
  auto options = read_required_opts<core::ImageCallOptions>(opts_json, skipped);
  // Every image service needs a prompt; nothing is sent without one.
  if (!options.prompt) throw CoreError::invalid_argument("invalid opts: missing field `prompt`");
  return run_media_call<&core::ImageModelV4::do_generate, &core::serialize_image_result>(self.model,
                                                                                          std::move(options), std::move(skipped));
}

// Either field is enough: options with only `image` go through, while {"duration": 5} is refused
// before a task starts.
PyRef generate_video(VideoModelClass::Contents& self, Call& call) {
  const std::string opts_json = call.str(0);
  Warnings skipped;
  auto options = read_required_opts<core::VideoCallOptions>(opts_json, skipped);
  // A video starts from a prompt, an image, or both.
  if (!options.prompt && !options.image)
    throw CoreError::invalid_argument("invalid opts: missing field `prompt` (or `image`)");
  return run_media_call<&core::VideoModelV4::do_generate, &core::serialize_video_result>(self.model,
                                                                                          std::move(options), std::move(skipped));
}

// Python takes the first line of the text, up to the "--" and blank line, as the signature shown
// by `help` and `inspect`. Keep that layout, the method name in it and the argument order in step
// with the indexes that the function reads.
constexpr MethodDef<EmbeddingModelClass> kEmbed{
    "embed",
    "embed($self, values_json, opts_json=None)\n--\n\n"
    "Embed texts. `values_json` is a JSON array of strings, all sent in one\n"
    "request. `opts_json` (optional): {\"values\": [], \"provider_options\",\n"
    "\"headers\", \"timeout\"}; its `values` must be there but is replaced by\n"
    "`values_json`. Returns the result as JSON text, one vector per text.",
    embed};

constexpr MethodDef<RerankingModelClass> kRerank{
    "rerank",
    "rerank($self, query, docs_json, opts_json=None)\n--\n\n"
    "Rank documents by their relevance to `query`. `docs_json` is\n"
    "{\"Text\": {\"values\": [...]}} or {\"Object\": {\"values\": [...]}}.\n"
    "`opts_json` (optional) gives `top_n`, `provider_options`, `headers` and\n"
    "`timeout`, next to `documents` and `query`, which must be there but are\n"
    "not used (a warning names them when they hold something else than the\n"
    "arguments). Returns the ranking as JSON text.",
    rerank};

// "generate" is also the Python name in the speech, image and video classes. The names do not
// clash because each constant goes into its own class's table.
constexpr MethodDef<TranscriptionModelClass> kTranscribe{
    "generate",
    "generate($self, audio_base64, media_type, opts_json=None)\n--\n\n"
    "Transcribe a whole audio file. `audio_base64` is the audio as base64\n"
    "text, `media_type` its type, such as \"audio/mpeg\". `opts_json` (optional)\n"
    "gives `provider_options`, `headers` and `timeout`, next to `audio` and\n"
    "`media_type`, which must be there but are not used (a warning names them\n"
    "when they hold something else than the arguments). Returns the transcript\n"
    "as JSON text.",
    transcribe};

constexpr MethodDef<FilesClass> kUploadFile{
    "upload_file",
    "upload_file($self, data_base64, media_type, opts_json=None)\n--\n\n"
    "Upload a file. `data_base64` is its content as base64 text, `media_type`\n"
    "its type, such as \"application/pdf\". `opts_json` (optional) gives\n"
    "`filename`, `provider_options` and `timeout`, next to `data` and\n"
    "`media_type`, which must be there but are not used. Returns the\n"
    "service's reference to the file as JSON text.",
    upload_file};

constexpr MethodDef<SearchModelClass> kSearch{
    "search",
    "search($self, query, opts_json=None)\n--\n\n"
    "Search the web for `query`. `opts_json` (optional) replaces the options\n"
    "whole, its own `query` included: {\"query\", \"max_results\",\n"
    "\"include_domains\", \"exclude_domains\", \"include_raw_content\", \"timeout\",\n"
    "...}. Returns the results as JSON text.",
    search};

constexpr MethodDef<SpeechModelClass> kGenerateSpeech{
    "generate",
    "generate($self, opts_json)\n--\n\n"
    "Speak a text. `opts_json`: {\"text\", \"voice\", \"output_format\",\n"
    "\"instructions\", \"speed\", \"language\", \"provider_options\", \"headers\",\n"
    "\"timeout\"}. Returns the result as JSON text, the audio as base64.",
    generate_speech};

// That `prompt` is required is enforced in `generate_image`, not by the options type, so a change
// to either must keep this text true.
constexpr MethodDef<ImageModelClass> kGenerateImage{
    "generate",
    "generate($self, opts_json)\n--\n\n"
    "Generate images. `opts_json`: {\"prompt\", \"n\", \"size\", \"aspect_ratio\",\n"
    "\"seed\", \"files\", \"mask\", \"provider_options\", \"headers\", \"timeout\"}, only\n"
    "`prompt` required. Returns the result as JSON text, the images as base64.",
    generate_image};

constexpr MethodDef<VideoModelClass> kGenerateVideo{
    "generate",
    "generate($self, opts_json)\n--\n\n"
    "Generate a video and wait until it is ready. `opts_json`: the image options\n"
    "with `resolution`, `duration`, `fps`, `image`, `frame_images`,\n"
    "`input_references` and `generate_audio`. Returns the result as JSON text,\n"
    "the videos usually as URLs.",
    generate_video};

}  // namespace

// A method reaches Python only through the table of its class, so a new one needs its function,
// its `MethodDef` constant and a mention in the matching line here.
PyMethodDef* EmbeddingModelClass::methods() { return method_table<kEmbed>(); }
PyMethodDef* SpeechModelClass::methods() { return method_table<kGenerateSpeech>(); }
PyMethodDef* ImageModelClass::methods() { return method_table<kGenerateImage>(); }
PyMethodDef* TranscriptionModelClass::methods() { return method_table<kTranscribe>(); }
PyMethodDef* RerankingModelClass::methods() { return method_table<kRerank>(); }
PyMethodDef* VideoModelClass::methods() { return method_table<kGenerateVideo>(); }
PyMethodDef* SearchModelClass::methods() { return method_table<kSearch>(); }
PyMethodDef* FilesClass::methods() { return method_table<kUploadFile>(); }

// The class named in `HeapType` decides which Python type the object gets, and the pointer is
// moved in as its only content. The pointer must not be null, since `media_json` dereferences it
// without a test. The factories below work the same way.
PyRef new_embedding_model(core::EmbeddingModelPtr model) {
  return HeapType<EmbeddingModelClass>::create({std::move(model)});
}
PyRef new_speech_model(core::SpeechModelPtr model) { return HeapType<SpeechModelClass>::create({std::move(model)}); }
PyRef new_image_model(core::ImageModelPtr model) { return HeapType<ImageModelClass>::create({std::move(model)}); }
PyRef new_transcription_model(core::TranscriptionModelPtr model) {
  return HeapType<TranscriptionModelClass>::create({std::move(model)});
}
PyRef new_reranking_model(core::RerankingModelPtr model) {
  return HeapType<RerankingModelClass>::create({std::move(model)});
}
PyRef new_video_model(core::VideoModelPtr model) { return HeapType<VideoModelClass>::create({std::move(model)}); }
PyRef new_search_model(core::SearchModelPtr model) { return HeapType<SearchModelClass>::create({std::move(model)}); }
PyRef new_files(core::FilesPtr files) { return HeapType<FilesClass>::create({std::move(files)}); }

}  // namespace drelvo::python
