// The streaming methods of `Model` and the class `StreamIterator`: a
// producer task on the runtime writes each piece of the answer as JSON text
// into a bounded channel, and the iterator takes the entries out.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/common/process_id.hpp"
#include "core/model/cancel_signal.hpp"
#include "python/heap_class.hpp"
#include "python/model_class.hpp"
#include "python/stream_channel.hpp"

namespace drelvo::python {

// The receiving end of one stream: it takes the entries from the channel in
// batches and hands them out one at a time. Closing it, dropping it or
// Ctrl-C during a wait ends the stream at once, whatever the producer is
// doing: the channel is abandoned (a producer waiting for room stops) and
// the stream's cancel signal fired (its request ends, even while the
// service sends nothing).
//
// A stream belongs to the process that started it: in the child of a fork
// its producer and connection are the parent's, as are the threads that
// would feed the channel.
class StreamReceiver {
 public:
  StreamReceiver(std::shared_ptr<StreamChannel> channel, core::CancelSignal cancel)
      : channel_(std::move(channel)), cancel_(std::move(cancel)), process_id_(core::current_process_id()) {}
  StreamReceiver(StreamReceiver&& o) noexcept
      : channel_(std::move(o.channel_)),
        cancel_(o.cancel_),
        process_id_(o.process_id_),
        batch_(std::move(o.batch_)),
        taken_(o.taken_),
        ended_(o.ended_) {}
  StreamReceiver& operator=(StreamReceiver&&) = delete;
  ~StreamReceiver();

  // The next entry: text, the error that ended the stream, or its end. A
  // stream ended by `close` (or Ctrl-C) before its last entry gives the
  // aborted error once. Once the last entry has been taken every call gives
  // the end again. Raises RuntimeError in a process other than the one that
  // started the stream.
  StreamEntry next();

  // Ends the stream at once; safe from any thread, also while another one
  // waits in `next`, and any number of times.
  void close();

 private:
  StreamEntry end_aborted();

  // Set at construction only, so that `close` may read it from any thread.
  std::shared_ptr<StreamChannel> channel_;
  core::CancelSignal cancel_;
  int process_id_;
  // The reader's own, under the iterator's exclusive borrow.
  std::vector<StreamEntry> batch_;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

PyRef stream_iterator_next(StreamReceiver& self);

struct StreamIteratorClass {
  using Contents = StreamReceiver;
  static constexpr const char* kName = "StreamIterator";
  static constexpr const char* kDoc =
      "An iterator over a stream's parts, each as JSON text, received from the\n"
      "module's asynchronous runtime. `close()`, leaving a `with` block or\n"
      "dropping the last reference ends the stream and its request at once.";
  static PyMethodDef* methods();
  static void add_slots(std::vector<PyType_Slot>& slots) {
    slots.push_back({Py_tp_iter, reinterpret_cast<void*>(&iter_self<StreamIteratorClass>)});
    slots.push_back(
        {Py_tp_iternext, reinterpret_cast<void*>(&iter_next_exclusive<StreamIteratorClass, &stream_iterator_next>)});
  }
};

extern const MethodDef<ModelClass> kStreamText;
extern const MethodDef<ModelClass> kStreamTextAsOpenai;

}  // namespace drelvo::python
