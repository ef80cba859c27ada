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
// batches and hands them out one at a time. Dropping it abandons the
// channel, which stops a producer that waits for room at once, and any
// other at its next send; a producer still opening its stream is cancelled.
// `cancel` is the stream's signal, fired then and when Ctrl-C ends a wait.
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
        taken_(o.taken_) {}
  StreamReceiver& operator=(StreamReceiver&&) = delete;
  ~StreamReceiver();

  // The next entry: text, the error that ended the stream, or its end. Once
  // the last entry has been taken every call gives the end again. Raises
  // RuntimeError in a process other than the one that started the stream.
  StreamEntry next();

 private:
  // Ends the stream for good: its request is aborted and the producer
  // released.
  void stop();

  std::shared_ptr<StreamChannel> channel_;
  core::CancelSignal cancel_;
  int process_id_;
  std::vector<StreamEntry> batch_;
  std::size_t taken_ = 0;
};

PyRef stream_iterator_next(StreamReceiver& self);

struct StreamIteratorClass {
  using Contents = StreamReceiver;
  static constexpr const char* kName = "StreamIterator";
  static constexpr const char* kDoc =
      "An iterator over a stream's parts, each as JSON text, received from the\n"
      "module's asynchronous runtime. Dropping it stops the stream.";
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
