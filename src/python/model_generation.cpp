#include "python/model_generation.hpp"

#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/generate/consume_stream.hpp"
#include "core/generate/generate_object.hpp"
#include "core/generate/generate_text.hpp"
#include "core/generate/openai_output.hpp"
#include "core/results/chat_completion.hpp"
#include "core/results/generate_object_result.hpp"
#include "python/json_arguments.hpp"
#include "python/result_text.hpp"
#include "python/runtime_bridge.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

// The operations run on the runtime: each ends with the written result, so
// writing happens on a worker thread too. The call is boxed, which keeps
// their coroutine frames small.
using BoxedCall = std::unique_ptr<GenerationCall>;

asio::awaitable<std::string> generate_text_json(BoxedCall c) {
  const core::GenerateTextResult r = co_await core::core_generate_text(std::move(c));
  co_return write_result([&] {
    std::string text = result_buffer();
    core::serialize_generate_text_result(r, text);
    return text;
  });
}

asio::awaitable<std::string> generate_object_json(BoxedCall c) {
  const core::GenerateObjectResult o =
      co_await core::core_generate_object(c->model, std::move(c->prompt), std::move(c->options));
  co_return write_result([&] { return core::serialize_generate_object_result(o); });
}

asio::awaitable<std::string> consume_stream_text_json(BoxedCall c) {
  const auto r = co_await core::core_consume_stream_text(c->model, std::move(c->prompt), std::move(c->options));
  co_return write_result([&] { return core::serialize_stream_text_result_aggregated(r); });
}

asio::awaitable<std::string> generate_text_as_openai_json(BoxedCall c) {
  const core::LanguageModelPtr model = c->model;
  const core::GenerateTextResult r = co_await core::core_generate_text(std::move(c));
  const core::ChatCompletion completion = core::to_openai_chat_completion(r.raw(), model->model_id());
  co_return write_result([&] { return core::serialize_chat_completion(completion); });
}

template <asio::awaitable<std::string> (*Operation)(BoxedCall)>
PyRef run_generation(ModelContents& self, Call& call) {
  // Built in place from the returned value, not moved.
  BoxedCall c(new GenerationCall(read_generation_call(self, call)));
  std::function<void()> on_interrupt;
  if (auto cancel = interrupt_signal()) {
    c->options.cancel_signal = cancel;
    on_interrupt = [s = *cancel] { s.fire(); };
  }
  return py_result_str(run_on_calling_thread(Operation(std::move(c)), on_interrupt));
}

}  // namespace

GenerationCall read_generation_call(const ModelContents& self, Call& call) {
  // Views of the arguments' own text: both are read before the call returns.
  const std::string_view prompt_text = call.str_view(0);
  const std::optional<std::string_view> opts_text = call.optional_str_view(1);
  std::vector<core::Warning> prompt_warnings;
  GenerationCall c{self.model, read_prompt_json<core::ModelPrompt>(prompt_text, &prompt_warnings), {}};
  // Read in place: the options are large, and the warnings hold only what the text skipped.
  read_options_text_into(c.options, opts_text, CoreError::json_parse, "invalid options JSON: ", &c.options.warnings);
  if (!prompt_warnings.empty())
    c.options.warnings.insert(c.options.warnings.begin(), std::make_move_iterator(prompt_warnings.begin()),
                              std::make_move_iterator(prompt_warnings.end()));
  return c;
}

constexpr MethodDef<ModelClass> kGenerateText{
    "generate_text",
    "generate_text($self, prompt_json, opts_json=None)\n--\n\n"
    "Generate text and wait for the whole answer.\n"
    "\n"
    "prompt_json: the prompt as JSON text: a string, a list of messages, or\n"
    "    an object with the member \"prompt\" holding either.\n"
    "opts_json: call options as a JSON object (temperature, max_output_tokens,\n"
    "    tools, timeout, provider_options, ...), or None.\n"
    "Returns the result as JSON text: `text`, `tool_calls`, `finish_reason`,\n"
    "`usage`, `warnings`, `response_messages` and more.",
    run_generation<generate_text_json>};

constexpr MethodDef<ModelClass> kGenerateObject{
    "generate_object",
    "generate_object($self, prompt_json, opts_json=None)\n--\n\n"
    "Generate a JSON value and return it parsed.\n"
    "\n"
    "prompt_json: the prompt as JSON text, as for `generate_text`.\n"
    "opts_json: call options as for `generate_text`; give the schema with\n"
    "    `response_format: {\"Json\": {\"schema\": ...}}`.\n"
    "Returns the result as JSON text, the value under \"object\". JSON that\n"
    "was cut short is repaired before it is parsed.",
    run_generation<generate_object_json>};

constexpr MethodDef<ModelClass> kConsumeStreamText{
    "consume_stream_text",
    "consume_stream_text($self, prompt_json, opts_json=None)\n--\n\n"
    "Stream the answer and return it gathered, as `generate_text` would.\n"
    "\n"
    "prompt_json: the prompt as JSON text, as for `generate_text`.\n"
    "opts_json: call options as for `generate_text`.\n"
    "Returns the gathered result as JSON text. An error part in the stream\n"
    "raises the exception of its kind.",
    run_generation<consume_stream_text_json>};

constexpr MethodDef<ModelClass> kGenerateTextAsOpenai{
    "generate_text_as_openai",
    "generate_text_as_openai($self, prompt_json, opts_json=None)\n--\n\n"
    "Generate text and return it in the shape of an OpenAI Chat Completion,\n"
    "whatever the service behind the model.\n"
    "\n"
    "prompt_json: the prompt as JSON text, as for `generate_text`.\n"
    "opts_json: call options as for `generate_text`.\n"
    "Returns a `chat.completion` object as JSON text.",
    run_generation<generate_text_as_openai_json>};

}  // namespace drelvo::python
