// Giving up and taking back the interpreter lock, also while the
// interpreter exits.
#pragma once

#include <Python.h>

#include <utility>

namespace drelvo::python {

// Takes the lock back for a thread that gave it up with PyEval_SaveThread.
// Once the interpreter has begun to exit, any thread but the exiting one
// never comes back: it sleeps until the process ends. CPython would end
// such a thread with a forced unwind, which must not cross our frames
// (destructors and the entry points' catch-all are noexcept).
void take_back_gil(PyThreadState* state) noexcept;

// Makes the exit of the interpreter wait for threads that are taking the
// lock back at that moment, and turns away the later ones. Called once, when
// the module is created.
void watch_interpreter_exit();

// Gives the interpreter lock up for the guard's scope, so that other Python
// threads run while this one waits. Nothing inside the scope may touch a
// Python object: convert arguments before it and results after it.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { take_back_gil(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Holds the interpreter lock for the guard's scope, taking it when this
// thread does not hold it yet.
class GilHold {
 public:
  GilHold() : state_(PyGILState_Ensure()) {}
  ~GilHold() { PyGILState_Release(state_); }
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;

 private:
  PyGILState_STATE state_;
};

// Runs `f` without the interpreter lock and gives its result back with the
// lock held again (also when `f` throws).
template <class F>
decltype(auto) without_gil(F&& f) {
  GilRelease unlocked;
  return std::forward<F>(f)();
}

}  // namespace drelvo::python
