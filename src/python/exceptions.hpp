// The module's fourteen exception classes, the conversion of a CoreError into
// the exception of its kind, and the panic exception that stands for any
// other failure escaping a call.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "core/model/core_error.hpp"
#include "python/py_ref.hpp"

namespace drelvo::python {

inline constexpr std::size_t kExceptionClassCount = 14;

// Class `index` in registration order: 0 is DrelvoError, then one class per
// CoreError kind in the kinds' order. Created on first use (the base first)
// and kept for the process.
PyObject* exception_class(std::size_t index);
const char* exception_class_name(std::size_t index);
PyObject* exception_class_for(core::CoreErrorKind kind);

// The exception instance for `error`: its class by kind, the display text as
// its one argument, and the attributes status, retry_ms, retryable,
// provider_code, response_body, request_id and error_value. Throws
// PythonError (with that error set) when the instance cannot be built.
PyRef core_error_to_exception(const core::CoreError& error);
// Sets the converted exception as the current Python error.
void raise_core_error(const core::CoreError& error);

// A direct subclass of BaseException, so that `except Exception` does not
// swallow what is a bug of the module.
PyObject* panic_exception_class();
void raise_panic(std::string_view message);

// Makes this copy of the binding raise the classes that `module` already
// registered, so a second extension module built from the same code (the
// test module) raises exceptions that `except drelvo.DrelvoError` catches.
void share_exception_classes_from(PyObject* module);

}  // namespace drelvo::python
