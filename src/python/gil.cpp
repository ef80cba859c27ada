#include "python/gil.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "python/py_ref.hpp"

// Finalization flags of the running interpreter: public from 3.13, private
// before; neither is part of the limited API, so both are looked up weakly.
extern "C" {
__attribute__((weak)) int Py_IsFinalizing(void);
__attribute__((weak)) int _Py_IsFinalizing(void);
}

namespace drelvo::python {
namespace {

// Threads between their exit check and the return of PyEval_RestoreThread.
std::atomic<int> g_taking_back{0};
std::atomic<bool> g_exiting{false};
std::atomic<unsigned long> g_exiting_thread{0};

bool interpreter_finalizing() {
  if (Py_IsFinalizing != nullptr) return Py_IsFinalizing() != 0;
  if (_Py_IsFinalizing != nullptr) return _Py_IsFinalizing() != 0;
  return false;
}

[[noreturn]] void sleep_until_process_ends() noexcept {
  for (;;) pause();
}

void done_taking_back() noexcept {
  if (g_taking_back.fetch_sub(1) == 1 && g_exiting.load()) g_taking_back.notify_all();
}

// Registered with atexit, which runs before the interpreter starts to
// finalize: from here on no thread but this one takes the lock back through
// us, and the ones on their way are let through first.
PyObject* on_interpreter_exit(PyObject*, PyObject*) {
  g_exiting_thread.store(PyThread_get_thread_ident());
  g_exiting.store(true);
  Py_BEGIN_ALLOW_THREADS
  for (int n = g_taking_back.load(); n != 0; n = g_taking_back.load()) g_taking_back.wait(n);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyMethodDef kOnExit = {"_drelvo_interpreter_exit", on_interpreter_exit, METH_NOARGS, nullptr};

}  // namespace

void take_back_gil(PyThreadState* state) noexcept {
  g_taking_back.fetch_add(1);
  if ((g_exiting.load() || interpreter_finalizing()) && g_exiting_thread.load() != PyThread_get_thread_ident()) {
    done_taking_back();
    sleep_until_process_ends();
  }
  PyEval_RestoreThread(state);
  done_taking_back();
}

void watch_interpreter_exit() {
  // Threads caught taking the lock back by a fork do not exist in the child.
  pthread_atfork(nullptr, nullptr, [] { g_taking_back.store(0); });
  PyRef atexit = PyRef::checked(PyImport_ImportModule("atexit"));
  PyRef callback = PyRef::checked(PyCFunction_New(&kOnExit, nullptr));
  PyRef::checked(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
}

}  // namespace drelvo::python
