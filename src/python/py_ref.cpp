#include "python/py_ref.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace drelvo::python {

PyRef py_none() { return PyRef::borrow(Py_None); }
PyRef py_bool(bool v) { return PyRef::borrow(v ? Py_True : Py_False); }
PyRef py_int(std::int64_t v) { return PyRef::checked(PyLong_FromLongLong(v)); }
PyRef py_uint(std::uint64_t v) { return PyRef::checked(PyLong_FromUnsignedLongLong(v)); }

PyRef py_str(std::string_view text) {
  return PyRef::checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

namespace {

constexpr std::size_t kResultRoom = 4096;
// Larger buffers go back to the allocator: memory stays bounded per thread.
constexpr std::size_t kKeptRoom = 64 * 1024;

thread_local std::string spare_result;

}  // namespace

std::string result_buffer() {
  std::string out = std::move(spare_result);
  out.clear();
  if (out.capacity() < kResultRoom) out.reserve(kResultRoom);
  return out;
}

PyRef py_result_str(std::string text) {
  PyRef str = py_str(text);
  // Looked up once: each use of a thread-local costs a call here.
  std::string& spare = spare_result;
  if (text.capacity() <= kKeptRoom && text.capacity() > spare.capacity()) spare = std::move(text);
  return str;
}

PyRef py_bytes(std::string_view data) {
  return PyRef::checked(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}

PyRef py_optional_str(const std::optional<std::string>& text) { return text ? py_str(*text) : py_none(); }

std::string type_name_of(PyObject* o) {
  if (o == Py_None) return "None";
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(o)));
  Py_ssize_t size = 0;
  const char* utf8 = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace drelvo::python
