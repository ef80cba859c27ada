// `start_transcription_session` and the TranscriptionSession class: audio
// pushed from Python goes to the model's live stream through one bounded
// channel, parts come back as JSON through another, and a driver task on
// the runtime moves everything between the stream and the channels.
#pragma once

#include <Python.h>

#include <memory>

#include "python/heap_class.hpp"
#include "python/module_function.hpp"

namespace drelvo::python {

struct SessionState;

// A session belongs to the process that started it: in the child of a fork
// its driver, channels and connection are the parent's, so every use there
// raises RuntimeError and dropping it leaves the parent's state alone.
struct TranscriptionSessionContents {
  explicit TranscriptionSessionContents(std::shared_ptr<SessionState> s);
  TranscriptionSessionContents(TranscriptionSessionContents&& other) noexcept = default;
  TranscriptionSessionContents& operator=(TranscriptionSessionContents&&) = delete;
  ~TranscriptionSessionContents();

  std::shared_ptr<SessionState> state;
  int process_id;
};

struct TranscriptionSessionClass {
  using Contents = TranscriptionSessionContents;
  static constexpr const char* kName = "TranscriptionSession";
  static constexpr const char* kDoc =
      "A live transcription session, made by `start_transcription_session`.\n"
      "Send audio with `push_audio`, end it with `input_done` and take the\n"
      "transcription's parts with `next_part`; one thread may push while another\n"
      "takes. `close` stops the session.";
  static PyMethodDef* methods();
};

extern const FunctionDef kStartTranscriptionSession;

}  // namespace drelvo::python
