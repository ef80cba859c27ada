#include "python/recording_functions.hpp"

#include <memory>
#include <string>

#include "core/model/core_error.hpp"
#include "core/recording/jsonl_recorder.hpp"
#include "core/recording/recorder_slot.hpp"
#include "core/recording/ring_recorder.hpp"
#include "core/session/session_inference.hpp"
#include "core/session/session_store.hpp"
#include "python/gil.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

template <class F>
std::string serialized(F&& write) {
  try {
    return std::forward<F>(write)();
  } catch (const std::exception& e) {
    throw CoreError::json_parse(std::string("serialize: ") + e.what());
  }
}

// Releasing a file recorder waits for its writer; other threads run meanwhile.
void install_without_gil(std::shared_ptr<core::Recorder> recorder) {
  without_gil([&] { core::install_recorder(std::move(recorder)); });
}

PyRef init_session_store(Call&) {
  core::install_session_store(std::make_shared<core::SessionStore>());
  return py_none();
}

PyRef init_session_infer(Call& call) {
  core::install_session_inferer(call.boolean(0, false));
  return py_none();
}

PyRef session_calls(Call& call) {
  const std::string id = call.str(0);
  return py_str(serialized([&] { return core::serialize_session_calls(core::session_calls_global(id)); }));
}

PyRef list_sessions(Call&) {
  return py_str(serialized([] { return core::serialize_session_views(core::list_sessions_global()); }));
}

PyRef init_recording(Call& call) {
  const std::string dir = call.path(0);
  // A recorder that cannot write is refused here rather than installed to
  // record nothing.
  auto recorder = without_gil([&] { return std::make_shared<core::JsonlRecorder>(dir); });
  install_without_gil(std::move(recorder));
  return py_none();
}

PyRef init_recording_ring(Call& call) {
  const std::optional<std::uint64_t> cap = call.optional_u64(0);
  if (cap && *cap == 0) throw CoreError::invalid_argument("init_recording_ring: cap must be > 0");
  install_without_gil(std::make_shared<core::RingRecorder>(cap.value_or(core::RingRecorder::kDefaultCapacity)));
  return py_none();
}

PyRef recording_stop(Call&) {
  install_without_gil(nullptr);
  return py_none();
}

PyRef recording_flush(Call&) {
  auto recorder = core::current_recorder();
  if (!recorder) return py_none();
  std::optional<std::string> failure = without_gil([&] {
    auto result = recorder->try_flush();
    recorder.reset();
    return result;
  });
  if (failure) throw CoreError::other(*failure);
  return py_none();
}

}  // namespace

constexpr FunctionDef kInitSessionStore{
    "init_session_store",
    "init_session_store()\n--\n\n"
    "Register the global session store (RFC-0024). Replaces any previous one.\n"
    "Until called, calls are not grouped and the query functions return empty\n"
    "results.",
    init_session_store};

constexpr FunctionDef kInitSessionInfer{
    "init_session_infer",
    "init_session_infer(enabled)\n--\n\n"
    "Enable/disable the global session inferer (RFC-0024, opt-in, off by\n"
    "default). Explicit `session_id` values always win regardless.",
    init_session_infer};

constexpr FunctionDef kSessionCalls{
    "session_calls",
    "session_calls(session_id)\n--\n\n"
    "Query: all calls of a session (RFC-0024), as a JSON-serialized\n"
    "`SessionCall[]` (ordered by step). Empty array if unknown / no store.",
    session_calls};

constexpr FunctionDef kListSessions{
    "list_sessions",
    "list_sessions()\n--\n\n"
    "Query: all known sessions (RFC-0024), as a JSON-serialized `SessionView[]`.",
    list_sessions};

constexpr FunctionDef kInitRecording{
    "init_recording",
    "init_recording(dir)\n--\n\n"
    "启动录制(RFC-0023):把完整 `Recording` 写 JSONL 到 `{dir}/recordings.jsonl`\n"
    "(目录自动创建)。录制 opt-in;再次调用(不同 dir)替换 recorder。",
    init_recording};

constexpr FunctionDef kInitRecordingRing{
    "init_recording_ring",
    "init_recording_ring(cap=None)\n--\n\n"
    "启动内存有界录制(RFC-0023 P6):FIFO ring,丢弃计数可查。\n"
    "\n"
    "`cap` 可省略:省略时使用库默认容量(等价于 FFI `drelvo_init_recording_ring_default()`;\n"
    "本绑定直接依赖 drelvo-core 而非 drelvo-ffi,故调用等价 core API `RingRecorder::default()`)。\n"
    "显式传 `cap == 0` 报错(保持与各绑定统一的\"传 0 报错\"语义)。",
    init_recording_ring};

constexpr FunctionDef kRecordingStop{
    "recording_stop",
    "recording_stop()\n--\n\n"
    "停止录制:全局 recorder = None(新调用不再录制)。",
    recording_stop};

constexpr FunctionDef kRecordingFlush{
    "recording_flush",
    "recording_flush()\n--\n\n"
    "刷盘全局 recorder(阻塞至 JSONL 落盘;ring 模式 no-op)。",
    recording_flush};

}  // namespace drelvo::python
