// Owned references to Python objects, the C++ exception that carries "a
// Python error is already set", and conversions of C++ values to Python.
// Everything here needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace drelvo::python {

// Thrown after a Python error has been set; the boundary returns failure.
struct PythonError {};

// Throws PythonError when `o` is null (the call that made it set an error).
inline PyObject* check(PyObject* o) {
  if (o == nullptr) throw PythonError{};
  return o;
}
inline void check_status(int status) {
  if (status < 0) throw PythonError{};
}

// One strong reference, released on destruction.
class PyRef {
 public:
  PyRef() = default;
  static PyRef steal(PyObject* o) { return PyRef(o); }
  static PyRef borrow(PyObject* o) {
    Py_IncRef(o);
    return PyRef(o);
  }
  // Takes the new reference a call returned, or throws when it failed.
  static PyRef checked(PyObject* o) { return PyRef(check(o)); }

  PyRef(PyRef&& o) noexcept : o_(std::exchange(o.o_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    if (this != &o) {
      reset();
      o_ = std::exchange(o.o_, nullptr);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { reset(); }

  PyObject* get() const { return o_; }
  explicit operator bool() const { return o_ != nullptr; }
  // Hands the reference over to the caller (the interpreter).
  PyObject* release() { return std::exchange(o_, nullptr); }
  void reset() {
    if (o_ != nullptr) Py_DecRef(std::exchange(o_, nullptr));
  }

 private:
  explicit PyRef(PyObject* o) : o_(o) {}
  PyObject* o_ = nullptr;
};

PyRef py_none();
PyRef py_bool(bool v);
PyRef py_int(std::int64_t v);
PyRef py_uint(std::uint64_t v);
// Invalid UTF-8 is replaced by U+FFFD rather than failing.
PyRef py_str(std::string_view text);
PyRef py_bytes(std::string_view data);
// Result texts are written into a buffer the thread keeps between calls, so
// that a result of a few kilobytes costs no allocation of its own: an empty
// string with room, and py_str of a result whose buffer is then kept.
std::string result_buffer();
PyRef py_result_str(std::string text);
PyRef py_optional_str(const std::optional<std::string>& text);

// The name of the object's type, for error messages ("None" for None).
std::string type_name_of(PyObject* o);

}  // namespace drelvo::python
