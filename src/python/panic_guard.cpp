#include "python/panic_guard.hpp"

#include <exception>

#include "core/model/core_error.hpp"
#include "python/exceptions.hpp"

namespace drelvo::python {
namespace {

constexpr const char* kUnknownPanic = "drelvo: internal failure (a C++ exception of an unknown type)";

void raise_panic_noexcept(const char* message) noexcept {
  try {
    raise_panic(message);
  } catch (...) {
    // Creating the panic class failed; report that failure instead.
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, message);
  }
}

}  // namespace

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const PythonError&) {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const core::CoreError& e) {
    try {
      raise_core_error(e);
    } catch (const PythonError&) {
      // The conversion's own failure is what gets raised; it is set already.
    } catch (const std::exception& inner) {
      raise_panic_noexcept(inner.what());
    } catch (...) {
      raise_panic_noexcept(kUnknownPanic);
    }
  } catch (const std::exception& e) {
    raise_panic_noexcept(e.what());
  } catch (...) {
    raise_panic_noexcept(kUnknownPanic);
  }
}

}  // namespace drelvo::python
