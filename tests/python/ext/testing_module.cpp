// `_drelvo_testing`: a test-only extension module built from the binding
// code. It raises chosen errors and panics, waits on the runtime, and
// exercises argument binding, borrow flags and the JSON-text readers, so
// that the Python tests can reach the binding without a model or a service.
#include <Python.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

#include "core/json/string_map.hpp"
#include "python/exceptions.hpp"
#include "python/heap_class.hpp"
#include "python/json_arguments.hpp"
#include "python/model_class.hpp"
#include "python/registration.hpp"
#include "python/runtime_bridge.hpp"
#include "scripted_model.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

// Waits on a timer even for zero, so the coroutine goes through the executor whatever the delay.
asio::awaitable<void> sleep_ms(std::int64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

// Packs the arguments into the JSON form that error_from_description reads, so scripts and this
// function share one decoder. The indexes 0 to 8 follow the order of the signature below and must
// change with it. Optional arguments left out are not written, which leaves the error's fields
// unset.
PyRef raise_error(Call& call) {
  core::Json d = core::Json::object({{"kind", call.str(0)}, {"message", call.optional_str(1).value_or("")}});
  if (auto status = call.optional_u64(2)) d["status"] = *status;
  if (auto retry_ms = call.optional_u64(3)) d["retry_ms"] = *retry_ms;
  d["retryable"] = call.boolean(4, false);
  if (auto code = call.optional_str(5)) d["provider_code"] = *code;
  if (auto body = call.optional_str(6)) d["response_body"] = *body;
  if (auto id = call.optional_str(7)) d["request_id"] = *id;
  if (auto type = call.optional_str(8)) d["model_type"] = *type;
  throw error_from_description(d);
}
constexpr FunctionDef kRaiseError{
    "raise_error",
    "raise_error(kind, message=None, status=None, retry_ms=None, retryable=False, provider_code=None, "
    "response_body=None, request_id=None, model_type=None)\n--\n\n"
    "Raise the CoreError of kind `kind` (its label, such as \"api_call\") as drelvo raises it.",
    raise_error};

PyRef fail(Call& call) {
  if (auto message = call.optional_str(0)) throw std::runtime_error(*message);
  // An int is not a std::exception, so only a catch-all handler can turn it into a Python error.
  throw 42;
}
constexpr FunctionDef kFail{"fail", "fail(message=None)\n--\n\nThrow a C++ exception that is no CoreError.", fail};

PyRef wait(Call& call) {
  // Dereferenced without a check, which relies on ms being a required argument in the signature.
  const std::int64_t ms = *call.i64_if_given(0);
  run_on_runtime(sleep_ms(ms));
  return py_none();
}
constexpr FunctionDef kWait{"wait", "wait(ms)\n--\n\nWait `ms` milliseconds on the runtime.", wait};

PyRef spawn_and_wait(Call& call) {
  const std::int64_t ms = *call.i64_if_given(0);
  // Shared because the waiting thread can wake and return while the task is still inside
  // set_value; the task's own reference keeps the promise alive until it is done.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The lambda captures nothing and takes its values as parameters. Parameters are copied into the
  // coroutine frame, while captures would live in the lambda object, which is gone after this
  // statement, before the task resumes.
  spawn_detached([](std::int64_t delay, std::shared_ptr<std::promise<void>> p) -> asio::awaitable<void> {
    co_await sleep_ms(delay);
    p->set_value();
  }(ms, done));
  // The interpreter lock is released for the wait, so other Python threads can go on while this
  // one blocks.
  without_gil([&] { finished.wait(); });
  return py_none();
}
constexpr FunctionDef kSpawnAndWait{
    "spawn_and_wait",
    "spawn_and_wait(ms)\n--\n\nSpawn a detached task that ends after `ms` milliseconds and wait for it.",
    spawn_and_wait};

// Shows how each argument was converted, with None for one left out: echo("a", count=2) gives
// ("a", None, False, 2, None, None).
PyRef echo(Call& call) {
  const std::string text = call.str(0);
  const auto opt = call.optional_str(1);
  const bool flag = call.boolean(2, false);
  const auto count = call.i64_if_given(3);
  const auto size = call.optional_u64(4);
  // Asks for the raw argument first, because bytes is only called when data was given.
  PyRef data = call.get(5) == nullptr ? py_none() : py_bytes(call.bytes(5));
  PyRef out = PyRef::checked(PyTuple_New(6));
  PyRef items[] = {py_str(text), py_optional_str(opt), py_bool(flag), count ? py_int(*count) : py_none(),
                   size ? py_uint(*size) : py_none(), std::move(data)};
  // PyTuple_SetItem takes over the reference, even when it fails, so each item must be released to
  // it. PyList_Append and PyDict_SetItemString take their own reference, which is why get() is
  // enough elsewhere.
  for (Py_ssize_t i = 0; i < 6; ++i) check_status(PyTuple_SetItem(out.get(), i, items[i].release()));
  return out;
}
constexpr FunctionDef kEcho{"echo",
                            "echo(text, opt=None, flag=False, count=..., size=None, data=...)\n--\n\n"
                            "Give the converted arguments back as a tuple.",
                            echo};

PyRef no_args(Call&) { return py_str("ok"); }
constexpr FunctionDef kNoArgs{"no_args", "no_args()\n--\n\nTake no arguments.", no_args};

// Tells no options from a map without entries: the first gives None, the second an empty list. The
// values are read as strings but not returned.
PyRef read_options(Call& call) {
  const auto options =
      read_options_text<core::StringMap<std::string>>(call.optional_str(0), CoreError::json_parse, "invalid options JSON: ");
  if (!options) return py_none();
  PyRef keys = PyRef::checked(PyList_New(0));
  for (const auto& [key, value] : *options) check_status(PyList_Append(keys.get(), py_str(key).get()));
  return keys;
}
constexpr FunctionDef kReadOptions{
    "read_options",
    "read_options(text=None)\n--\n\nRead an options text as a map of strings: None for no options, else its keys.",
    read_options};

PyRef read_prompt(Call& call) { return py_str(read_prompt_json<std::string>(call.str(0))); }
constexpr FunctionDef kReadPrompt{"read_prompt",
                                  "read_prompt(text)\n--\n\nRead a prompt text whose prompt is a string.",
                                  read_prompt};

// Probe: an instance class with a shared-borrow method that waits and an
// exclusive-borrow iterator, like the module's own classes.
struct ProbeContents {
  std::string label;
  std::int64_t items = 0;
  std::int64_t step_ms = 0;
  // Number of the next string, from 0 up to items; it stays at items once the iterator is used up,
  // so further calls end at once.
  std::int64_t next = 0;
};

// Declared ahead because add_slots names it as a template argument, while its body comes after the
// class.
PyRef probe_next(ProbeContents& self);

struct ProbeClass {
  using Contents = ProbeContents;
  static constexpr const char* kName = "Probe";
  static constexpr const char* kModule = "_drelvo_testing";
  static constexpr const char* kDoc = "A test object.";
  // Defined further down, since the method table needs kProbeLabel and kProbeHold, and those need
  // ProbeClass first.
  static PyMethodDef* methods();
  static void add_slots(std::vector<PyType_Slot>& slots) {
    slots.push_back({Py_tp_iter, reinterpret_cast<void*>(&iter_self<ProbeClass>)});
    slots.push_back({Py_tp_iternext, reinterpret_cast<void*>(&iter_next_exclusive<ProbeClass, &probe_next>)});
  }
};

// An empty PyRef with no Python error set is how tp_iternext reports the end. The end is checked
// before the wait, so it comes without delay, and the number moves on only after the wait, so a
// failed wait skips no string. Label "p" with items = 2 gives "p-0", "p-1", then the end.
PyRef probe_next(ProbeContents& self) {
  if (self.next == self.items) return PyRef();
  run_on_runtime(sleep_ms(self.step_ms));
  return py_str(self.label + "-" + std::to_string(self.next++));
}

PyRef probe_label(ProbeContents& self, Call&) { return py_str(self.label); }
constexpr MethodDef<ProbeClass> kProbeLabel{"label", "label($self)\n--\n\nThe probe's label.", probe_label};

// Does not touch the contents; the point is that the borrow taken for the method call lasts as
// long as the wait, so a test can try a conflicting use meanwhile.
PyRef probe_hold(ProbeContents&, Call& call) {
  run_on_runtime(sleep_ms(*call.i64_if_given(0)));
  return py_none();
}
constexpr MethodDef<ProbeClass> kProbeHold{
    "hold", "hold($self, ms)\n--\n\nHold a shared borrow for `ms` milliseconds without the interpreter lock.",
    probe_hold};

PyMethodDef* ProbeClass::methods() { return method_table<kProbeLabel, kProbeHold>(); }

PyRef make_probe(Call& call) {
  ProbeContents c;
  c.label = call.str(0);
  c.items = call.i64_if_given(1).value_or(0);
  c.step_ms = call.i64_if_given(2).value_or(0);
  return HeapType<ProbeClass>::create(std::move(c));
}
constexpr FunctionDef kMakeProbe{"make_probe",
                                 "make_probe(label, items=0, step_ms=0)\n--\n\n"
                                 "A Probe that yields `items` strings, waiting `step_ms` before each.",
                                 make_probe};

PyRef probe_labels(Call& call) {
  PyRef labels = PyRef::checked(PyList_New(0));
  // The pointers lead to contents owned by the Python objects, so only the label's text is copied
  // out and no pointer is kept.
  for (ProbeContents* p : instances_arg<ProbeClass>(call, 0)) {
    check_status(PyList_Append(labels.get(), py_str(p->label).get()));
  }
  return labels;
}
constexpr FunctionDef kProbeLabels{
    "probe_labels", "probe_labels(probes)\n--\n\nThe labels of a sequence of probes.", probe_labels};

PyRef probe_label_of(Call& call) { return py_str(instance_arg<ProbeClass>(call, 0).label); }
constexpr FunctionDef kProbeLabelOf{"probe_label_of", "probe_label_of(probe)\n--\n\nThe label of one probe.",
                                    probe_label_of};

// Not const and of static lifetime, because Python writes to the definition and keeps using it.
// The size 0 means no per-module state, and the method table is null because the Registrar adds
// the functions.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_drelvo_testing", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace drelvo::python

// Imports drelvo first and takes over its exception classes and Model type before anything is
// registered. Without that, errors raised here would not match the classes that tests catch from
// drelvo, and scripted models would not be its Model. If the import fails, the module is not
// created.
PyMODINIT_FUNC PyInit__drelvo_testing(void) {
  using namespace drelvo::python;
  return guard([] {
    PyRef drelvo = PyRef::checked(PyImport_ImportModule("drelvo"));
    share_exception_classes_from(drelvo.get());
    HeapType<ModelClass>::share_from(drelvo.get());
    PyRef module = PyRef::checked(PyModule_Create2(&kModule, PYTHON_ABI_VERSION));
    Registrar r(module.get());
    r.add_function<kRaiseError>();
    r.add_function<kFail>();
    r.add_function<kWait>();
    r.add_function<kSpawnAndWait>();
    r.add_function<kEcho>();
    r.add_function<kNoArgs>();
    r.add_function<kReadOptions>();
    r.add_function<kReadPrompt>();
    r.add_class<ProbeClass>();
    r.add_function<kMakeProbe>();
    r.add_function<kProbeLabels>();
    r.add_function<kProbeLabelOf>();
    add_scripted_model_functions(r);
    return module;
  });
}
