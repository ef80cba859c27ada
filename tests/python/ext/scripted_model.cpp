/*
 * Builds a language model whose answers, delays, failures and streams are fixed in advance by a
 * JSON script. read_script turns the text into a Script, ScriptedModel answers from it, and each
 * stream it opens takes its own copy and walks through reasoning, numbered deltas and tail items.
 * The model and its streams share one Stats, which the Python-facing functions read back so that a
 * test can see what was pulled, dropped or asked. error_from_description decodes the errors, both
 * the one that fails whole calls and those placed in the tail.
 */
#include "scripted_model.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "python/heap_class.hpp"
#include "python/model_class.hpp"

namespace drelvo::python {
namespace {

namespace asio = boost::asio;
using core::CoreError;
using core::Json;

// Script members (all optional):
//   provider, model_id      what the model reports ("scripted", "scripted-1")
//   delay_ms                wait before each answer and before a stream opens
//   text, reasoning         the answer's text and reasoning ("hello", none)
//   finish                  its finish reason ("stop")
//   error                   every call fails with this error instead
//   parts, part_delay_ms    a stream's text deltas "0", "1", ... (3), each after the
//                           delay (a reasoning delta first when there is reasoning)
//   tail                    items after the deltas: {"finish": label},
//                           {"error": error} (an error item), {"error_part": error}
//                           (default: one finish item)
struct Script {
  std::string provider = "scripted";
  std::string model_id = "scripted-1";
  std::int64_t delay_ms = 0;
  std::string text = "hello";
  std::string reasoning;
  std::string finish = "stop";
  // When set, do_generate and do_stream both throw it after delay_ms, and the answer members go
  // unused.
  std::optional<CoreError> error;
  std::int64_t parts = 3;
  std::int64_t part_delay_ms = 0;
  // Stays JSON until ScriptedStream::next reaches an item, so a bad entry fails in the stream and
  // not when the model is made. An empty array gives a stream that ends without a Finish part.
  Json tail = Json::array({Json::object({{"finish", "stop"}})});
};

// Held by shared_ptr in the model and in its streams, so a stream can outlive the model and still
// count. The counters are atomic because they can be read while streams run; calls is a plain
// vector and needs m held.
struct Stats {
  std::atomic<std::int64_t> pulled{0};
  std::atomic<std::int64_t> open{0};
  std::atomic<std::int64_t> dropped{0};
  std::mutex m;
  std::vector<std::string> calls;
};

// Null counts as missing, so both give the fallback. A value that is present goes through get<T>
// and is never replaced.
template <class T>
T member_or(const Json& o, const char* key, T fallback) {
  const auto it = o.find(key);
  return it == o.end() || it->is_null() ? fallback : it->get<T>();
}

// Keeps absence visible where member_or would hide it, so an error's field can stay unset instead
// of becoming an empty string.
std::optional<std::string> optional_text(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// The label is kept in raw even when it names no unified reason; unified then keeps its default.
// The loop needs the enumerators to run without gaps from 0 to Other, so a new one must go before
// Other to be found.
core::FinishReason finish_reason(const std::string& label) {
  core::FinishReason r;
  r.raw = label;
  for (int k = 0; k <= static_cast<int>(core::UnifiedFinishReason::Other); ++k) {
    const auto u = static_cast<core::UnifiedFinishReason>(k);
    if (core::finish_reason_name(u) == label) r.unified = u;
  }
  return r;
}

core::Usage usage() {
  core::Usage u;
  u.input_tokens.total = 3;
  u.output_tokens.total = 5;
  return u;
}

// Zero or less returns without making a timer, so an undelayed script adds no suspension here.
asio::awaitable<void> sleep_ms(std::int64_t ms) {
  if (ms <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

class ScriptedStream final : public core::PartStream {
 public:
  ScriptedStream(const Script& script, std::shared_ptr<Stats> stats) : script_(script), stats_(std::move(stats)) {
    ++stats_->open;
  }
  // A stream counts as dropped unless next() has returned the end or an error item. Reading the
  // Finish part is not enough: the reader must ask once more and get nullopt.
  ~ScriptedStream() override {
    --stats_->open;
    if (!ended_) ++stats_->dropped;
  }

  // One index_ runs through deltas and tail. With parts = 3 and the default tail, calls give "0",
  // "1", "2", then index 3 gives tail[0], the Finish, and index 4 is past the tail and ends the
  // stream.
  asio::awaitable<std::optional<core::StreamItem>> next() override {
    if (!reasoning_sent_ && !script_.reasoning.empty()) {
      reasoning_sent_ = true;
      co_return core::StreamPart{core::StreamPart::ReasoningDelta{"r", script_.reasoning, std::nullopt}};
    }
    if (index_ < script_.parts) {
      co_await sleep_ms(script_.part_delay_ms);
      // Counted after the wait, so a delta whose wait is cut short is not counted. Reasoning and
      // tail items do not count either.
      ++stats_->pulled;
      co_return core::StreamPart{core::StreamPart::TextDelta{"t", std::to_string(index_++), std::nullopt}};
    }
    const std::size_t k = static_cast<std::size_t>(index_++ - script_.parts);
    if (k >= script_.tail.size()) {
      ended_ = true;
      co_return std::nullopt;
    }
    const Json& item = script_.tail[k];
    // An error item ends the stream for the dropped count, while an error_part is an ordinary part
    // and leaves the rest of the tail to be read.
    if (item.contains("error")) {
      ended_ = true;
      co_return error_from_description(item["error"]);
    }
    if (item.contains("error_part")) co_return core::StreamPart{core::StreamPart::Error{error_from_description(item["error_part"])}};
    co_return core::StreamPart{core::StreamPart::Finish{finish_reason(item["finish"].get<std::string>()), usage(), std::nullopt}};
  }

 private:
  Script script_;
  std::shared_ptr<Stats> stats_;
  std::int64_t index_ = 0;
  bool reasoning_sent_ = false;
  bool ended_ = false;
};

class ScriptedModel final : public core::LanguageModelV4 {
 public:
  explicit ScriptedModel(Script script) : script_(std::move(script)) {}

  std::string_view provider() const override { return script_.provider; }
  std::string_view model_id() const override { return script_.model_id; }

  // The options are recorded before the delay and the error, so failing calls show up in
  // script_calls too. The call number n starts at 1 and also counts do_stream calls: a generate
  // after one stream answers with "resp-2".
  asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override {
    const std::size_t n = remember(options);
    co_await sleep_ms(script_.delay_ms);
    if (script_.error) throw *script_.error;
    core::GenerateResult r;
    if (!script_.reasoning.empty()) r.content.push_back(core::OutputContent::Reasoning{script_.reasoning, std::nullopt});
    r.content.push_back(core::OutputContent::Text{script_.text, std::nullopt});
    r.finish_reason = finish_reason(script_.finish);
    r.usage = usage();
    r.provider_metadata = Json::object({{"scripted", Json::object({{"call", n}})}});
    r.response.id = "resp-" + std::to_string(n);
    r.response.timestamp = "2024-05-06T07:08:09Z";
    r.response.model_id = script_.model_id;
    co_return r;
  }

  asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override {
    remember(options);
    co_await sleep_ms(script_.delay_ms);
    if (script_.error) throw *script_.error;
    core::StreamResult r;
    // The stream gets a copy of the script but the same Stats, so it does not depend on the
    // model's lifetime.
    r.stream = std::make_unique<ScriptedStream>(script_, stats_);
    co_return r;
  }

  core::ProviderRecord describe() const override {
    core::ProviderRecord r;
    r.provider = script_.provider;
    r.model_id = script_.model_id;
    r.api_key_source = "explicit";
    return r;
  }

  // Gives a mutable reference from a const model: the model is held as pointer to const, yet its
  // calls must still be recorded.
  Stats& stats() const { return *stats_; }

 private:
  // The size is read under the same lock as the push, so concurrent calls get distinct numbers.
  std::size_t remember(const core::CallOptions& options) const {
    std::lock_guard lock(stats_->m);
    stats_->calls.push_back(core::to_json_text(core::call_options_to_value(options)));
    return stats_->calls.size();
  }

  Script script_;
  std::shared_ptr<Stats> stats_ = std::make_shared<Stats>();
};

// Members left out keep the defaults of Script, so "{}" makes a model that answers "hello".
Script read_script(const std::string& text) {
  const Json o = core::parse_json_value(text);
  Script s;
  s.provider = member_or<std::string>(o, "provider", s.provider);
  s.model_id = member_or<std::string>(o, "model_id", s.model_id);
  s.delay_ms = member_or<std::int64_t>(o, "delay_ms", 0);
  s.text = member_or<std::string>(o, "text", s.text);
  s.reasoning = member_or<std::string>(o, "reasoning", "");
  s.finish = member_or<std::string>(o, "finish", s.finish);
  // Decoded here, so an unknown kind fails when the model is made and not at its first call.
  if (o.contains("error")) s.error = error_from_description(o["error"]);
  s.parts = member_or<std::int64_t>(o, "parts", s.parts);
  s.part_delay_ms = member_or<std::int64_t>(o, "part_delay_ms", 0);
  if (o.contains("tail")) s.tail = o["tail"];
  return s;
}

PyRef scripted_model(Call& call) {
  return new_model(std::make_shared<const ScriptedModel>(read_script(call.optional_str(0).value_or("{}"))));
}
// CPython splits such a docstring at the "--" line: the part before it becomes the text signature,
// the part after it the visible help.
constexpr FunctionDef kScriptedModel{
    "scripted_model", "scripted_model(script_json=None)\n--\n\nA drelvo.Model that answers from a script.",
    scripted_model};

// A Model of another kind makes the cast give null and is reported as a type error of argument 0.
// The reference points into the argument's model, so use it only during the call.
const ScriptedModel& scripted_arg(Call& call) {
  const auto* m = dynamic_cast<const ScriptedModel*>(instance_arg<ModelClass>(call, 0).model.get());
  if (m == nullptr) call.type_error(0, "a scripted Model");
  return *m;
}

// The three counters are read one after another, not as one snapshot, so they may disagree
// slightly while a stream is running.
PyRef script_stats(Call& call) {
  Stats& s = scripted_arg(call).stats();
  PyRef out = PyRef::checked(PyDict_New());
  check_status(PyDict_SetItemString(out.get(), "pulled", py_int(s.pulled).get()));
  check_status(PyDict_SetItemString(out.get(), "open", py_int(s.open).get()));
  check_status(PyDict_SetItemString(out.get(), "dropped", py_int(s.dropped).get()));
  return out;
}
constexpr FunctionDef kScriptStats{
    "script_stats",
    "script_stats(model)\n--\n\n"
    "Counts of a scripted model's streams: parts pulled, streams open, streams dropped before their end.",
    script_stats};

PyRef script_calls(Call& call) {
  Stats& s = scripted_arg(call).stats();
  // Held for the whole loop, since a call running on another thread could otherwise grow the
  // vector while it is being read.
  std::lock_guard lock(s.m);
  PyRef out = PyRef::checked(PyList_New(0));
  for (const auto& c : s.calls) check_status(PyList_Append(out.get(), py_str(c).get()));
  return out;
}
constexpr FunctionDef kScriptCalls{
    "script_calls", "script_calls(model)\n--\n\nThe call options of every call of a scripted model, as JSON.",
    script_calls};

}  // namespace

// Finds the kind by comparing labels, then calls that kind's factory. Members a kind has no use
// for are ignored: aborted, for one, drops even the message.
CoreError error_from_description(const Json& d) {
  const std::string label = d.at("kind").get<std::string>();
  const std::string message = member_or<std::string>(d, "message", "");
  for (std::size_t k = 0; k < core::kCoreErrorKindCount; ++k) {
    const auto kind = static_cast<core::CoreErrorKind>(k);
    if (core::core_error_kind_label(kind) != label) continue;
    // There is no default case, so a kind added to the enum without a case here leaves the switch
    // and ends in the unknown label error below.
    switch (kind) {
      case core::CoreErrorKind::ApiCall: {
        core::ApiCallError api;
        if (d.contains("status") && !d["status"].is_null()) api.status_code = d["status"].get<std::uint16_t>();
        if (d.contains("retry_ms") && !d["retry_ms"].is_null()) api.retry_after_ms = d["retry_ms"].get<std::uint64_t>();
        // Taken from the description alone, not worked out from the status: {"kind": "api_call",
        // "status": 429} is not retryable unless it says so.
        api.is_retryable = member_or<bool>(d, "retryable", false);
        api.provider_code = optional_text(d, "provider_code");
        api.message = message;
        api.response_body = optional_text(d, "response_body");
        api.request_id = optional_text(d, "request_id");
        return CoreError::api_call(std::move(api));
      }
      case core::CoreErrorKind::JsonParse: return CoreError::json_parse(message);
      case core::CoreErrorKind::InvalidResponseData: return CoreError::invalid_response_data(message);
      case core::CoreErrorKind::Tool: return CoreError::tool(message);
      case core::CoreErrorKind::InvalidArgument: return CoreError::invalid_argument(message);
      case core::CoreErrorKind::InvalidPrompt: return CoreError::invalid_prompt(message);
      case core::CoreErrorKind::TokenExpired: return CoreError::token_expired(message);
      case core::CoreErrorKind::UnsupportedFunctionality: return CoreError::unsupported(message);
      case core::CoreErrorKind::NoSuchModel:
        return CoreError::no_such_model(message, member_or<std::string>(d, "model_type", ""));
      case core::CoreErrorKind::NoSuchProvider: return CoreError::no_such_provider(message);
      case core::CoreErrorKind::Timeout: return CoreError::timeout(message);
      case core::CoreErrorKind::Aborted: return CoreError::aborted();
      case core::CoreErrorKind::Other: return CoreError::other(message);
    }
  }
  throw std::invalid_argument("unknown CoreError kind label " + label);
}

void add_scripted_model_functions(Registrar& r) {
  r.add_function<kScriptedModel>();
  r.add_function<kScriptStats>();
  r.add_function<kScriptCalls>();
}

}  // namespace drelvo::python
