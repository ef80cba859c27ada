// The boundary of every entry point: whatever the body throws becomes a
// Python exception, and no C++ exception unwinds into the interpreter.
#pragma once

#include <Python.h>

#include "python/py_ref.hpp"

namespace drelvo::python {

// Sets the Python error for the exception being handled: PythonError keeps
// the error already set, a CoreError becomes the exception of its kind,
// anything else the panic exception. Call only inside a catch block.
void raise_current_exception() noexcept;

// Runs `body` (giving a PyRef) and hands its reference to the interpreter,
// or sets the error and gives null.
template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    return body().release();
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

}  // namespace drelvo::python
