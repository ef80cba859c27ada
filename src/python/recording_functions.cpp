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
  if (cap && *cap == 0) throw CoreError::invalid_argument("init_recording_ring: cap must be > 0, not 0");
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
    "Start grouping calls into sessions by their `session_id` option, replacing\n"
    "any earlier store. Until this is called nothing is grouped and the session\n"
    "queries give empty results.",
    init_session_store};

constexpr FunctionDef kInitSessionInfer{
    "init_session_infer",
    "init_session_infer(enabled)\n--\n\n"
    "Turn on (or off) the inference of sessions: a call without `session_id`\n"
    "whose conversation continues an earlier one joins its session. Off by\n"
    "default; an explicit `session_id` always wins.",
    init_session_infer};

constexpr FunctionDef kSessionCalls{
    "session_calls",
    "session_calls(session_id)\n--\n\n"
    "The calls of one session, ordered by step, as a JSON array; empty when\n"
    "the session is unknown or no session store is set up.",
    session_calls};

constexpr FunctionDef kListSessions{
    "list_sessions",
    "list_sessions()\n--\n\n"
    "Every known session, as a JSON array.",
    list_sessions};

constexpr FunctionDef kInitRecording{
    "init_recording",
    "init_recording(dir)\n--\n\n"
    "Record every call to `{dir}/recordings.jsonl`, one JSON line per call,\n"
    "creating the directory when it is missing. Replaces the recorder in use.\n"
    "Credentials are never written. Raises OtherError when the directory or\n"
    "the file cannot be made, is a symbolic link, belongs to another user or\n"
    "can be read or written by its group or others.",
    init_recording};

constexpr FunctionDef kInitRecordingRing{
    "init_recording_ring",
    "init_recording_ring(cap=None)\n--\n\n"
    "Record calls in memory instead of a file: the newest `cap` calls are kept\n"
    "(2048 when `cap` is None) and older ones are dropped and counted. Replaces\n"
    "the recorder in use. A `cap` of 0 raises InvalidArgumentError.",
    init_recording_ring};

constexpr FunctionDef kRecordingStop{
    "recording_stop",
    "recording_stop()\n--\n\n"
    "Stop recording: calls that start afterwards are not recorded, and calls\n"
    "still running finish their recordings. The calls that have ended are in\n"
    "the file when this returns.",
    recording_stop};

constexpr FunctionDef kRecordingFlush{
    "recording_flush",
    "recording_flush()\n--\n\n"
    "Wait until every call that has ended is in the recordings file and the\n"
    "file is on disk. Does nothing without a recorder or with an in-memory one.\n"
    "Raises OtherError when a write failed.",
    recording_flush};

}  // namespace drelvo::python
