/*
 * Binds the arguments of one Python call to parameter slots and converts them to C++ values. The
 * vectorcall constructor fills the slots and checks counts, names and required arguments; the
 * readers then take a slot by parameter index. Slots borrow their objects, so the call's arguments
 * must outlive the Call. Failures take two routes: a wrong type or binding sets a Python error and
 * throws PythonError, whereas an integer out of range or text without a UTF-8 form clears the
 * Python error and throws core::CoreError.
 */
#include "python/arguments.hpp"

#include <cstdio>
#include <string>

#include "core/model/core_error.hpp"

namespace drelvo::python {
namespace {

// PythonError is thrown without a message; the interpreter's error indicator holds it and so has
// to be set before the throw.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PythonError{};
}

std::string in_quotes(std::string_view s) {
  std::string out(1, '\'');
  out.append(s);
  out += '\'';
  return out;
}

std::string utf8_of(PyObject* s) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &size);
  if (data == nullptr) throw PythonError{};
  return std::string(data, static_cast<std::size_t>(size));
}

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

Call::Call(const char* name, const ParamList& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : name_(name), params_(&params) {
  const std::size_t positional = static_cast<std::size_t>(nargs);
  // Checked before any slot is written, since surplus values could run past the end of slots_.
  // With one of two parameters required and three values given, the text reads "takes from 1 to 2
  // positional arguments but 3 were given".
  if (positional > params.count) {
    const std::string takes = params.required == params.count
                                  ? plural(params.count, "positional argument")
                                  : "from " + std::to_string(params.required) + " to " +
                                        std::to_string(params.count) + " positional arguments";
    raise(PyExc_TypeError, std::string(name) + "() takes " + takes + " but " + std::to_string(positional) +
                               (positional == 1 ? " was" : " were") + " given");
  }
  for (std::size_t i = 0; i < positional; ++i) slots_[i] = args[i];

  // Vectorcall puts keyword values right after the positional ones, in the order of kwnames, so
  // keyword k has its value at args[nargs + k]. kwnames may be null when there are none.
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    const std::string key = utf8_of(PyTuple_GetItem(kwnames, k));
    std::size_t i = 0;
    while (i < params.count && params.names[i] != key) ++i;
    if (i == params.count) raise(PyExc_TypeError, std::string(name) + "() got an unexpected keyword argument " + in_quotes(key));
    // A filled slot means the parameter already has a value, as in f(1, a=2) where a is the first
    // parameter.
    if (slots_[i] != nullptr) raise(PyExc_TypeError, std::string(name) + "() got multiple values for argument " + in_quotes(key));
    slots_[i] = args[nargs + k];
  }

  // Required parameters come first, so checking the leading slots is enough. None counts as given
  // here.
  for (std::size_t i = 0; i < params.required; ++i) {
    if (slots_[i] == nullptr) {
      raise(PyExc_TypeError, std::string(name) + "() missing required argument " + in_quotes(params.names[i]) +
                                 " (pos " + std::to_string(i + 1) + ")");
    }
  }
}

void Call::type_error(std::size_t i, std::string_view expected) const {
  const std::string found = slots_[i] == nullptr ? "nothing" : type_name_of(slots_[i]);
  argument_error(i, "must be " + std::string(expected) + ", not " + found);
}

void Call::argument_error(std::size_t i, std::string_view problem) const {
  raise(PyExc_TypeError, std::string(name_) + "() argument " + in_quotes(param(i)) + " " + std::string(problem));
}

void Call::out_of_range(std::size_t i, std::string_view range) const {
  // Expects a pending Python error and passes on any that is not an OverflowError. The error is
  // cleared first because PyObject_Str must not run with an exception set.
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PythonError{};
  PyErr_Clear();
  PyRef shown = PyRef::checked(PyObject_Str(slots_[i]));
  throw core::CoreError::invalid_argument(std::string(name_) + "() argument " + in_quotes(param(i)) + " must be " +
                                          std::string(range) + ", not " + utf8_of(shown.get()));
}

std::string Call::str(std::size_t i) const { return std::string(str_view(i)); }

std::string_view Call::str_view(std::size_t i) const {
  PyObject* o = slots_[i];
  if (o == nullptr || !PyUnicode_Check(o)) type_error(i, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);
  if (data != nullptr) return std::string_view(data, static_cast<std::size_t>(size));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw PythonError{};
  PyErr_Clear();
  // Only a surrogate that is not part of a pair has no UTF-8 form.
  const Py_ssize_t length = PyUnicode_GetLength(o);
  // Python strings are indexed by code point, so k counts neither bytes nor UTF-16 units: after
  // "a" and one emoji, a lone surrogate is reported at index 2.
  for (Py_ssize_t k = 0; k < length; ++k) {
    const Py_UCS4 c = PyUnicode_ReadChar(o, k);
    if (c < 0xD800 || c > 0xDFFF) continue;
    char unit[8];
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
    throw core::CoreError::invalid_argument(std::string(name_) + "() argument " + in_quotes(param(i)) +
                                            " holds an unpaired surrogate `\\u" + unit + "` at index " +
                                            std::to_string(k) + "; a text must be valid Unicode");
  }
  throw core::CoreError::invalid_argument(std::string(name_) + "() argument " + in_quotes(param(i)) +
                                          " has no UTF-8 form");
}

std::string Call::path(std::size_t i) const {
  std::string text = str(i);
  // C file calls end a path at the first NUL, so "a\0b" would name "a" instead.
  if (text.find('\0') != std::string::npos) {
    raise(PyExc_ValueError, std::string(name_) + "() argument " + in_quotes(param(i)) +
                                " contains an embedded null character");
  }
  return text;
}

std::optional<std::string> Call::optional_str(std::size_t i) const {
  if (absent(i)) return std::nullopt;
  return str(i);
}

std::optional<std::string_view> Call::optional_str_view(std::size_t i) const {
  if (absent(i)) return std::nullopt;
  return str_view(i);
}

bool Call::boolean(std::size_t i, bool if_absent) const {
  PyObject* o = slots_[i];
  if (o == nullptr) return if_absent;
  // None is refused here, unlike in the optional readers, which treat it as not given.
  if (!PyBool_Check(o)) type_error(i, "bool");
  return o == Py_True;
}

std::optional<std::int64_t> Call::i64_if_given(std::size_t i) const {
  PyObject* o = slots_[i];
  if (o == nullptr) return std::nullopt;
  // A Python bool is a subclass of int and passes this check, so True reads as 1; optional_u64
  // excludes it explicitly.
  if (!PyLong_Check(o)) type_error(i, "int");
  const long long v = PyLong_AsLongLong(o);
  // -1 is both a valid value and the failure mark, and PyErr_Occurred tells them apart.
  if (v == -1 && PyErr_Occurred() != nullptr) out_of_range(i, "an integer in the signed 64-bit range");
  return static_cast<std::int64_t>(v);
}

std::optional<std::uint64_t> Call::optional_u64(std::size_t i) const {
  if (absent(i)) return std::nullopt;
  PyObject* o = slots_[i];
  if (!PyLong_Check(o) || PyBool_Check(o)) type_error(i, "int");
  const unsigned long long v = PyLong_AsUnsignedLongLong(o);
  // The failure mark equals the largest 64-bit value, itself a valid argument, so the error check
  // is needed too. A negative int such as -5 raises OverflowError and ends in out_of_range.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    out_of_range(i, "a non-negative integer that fits 64 bits");
  }
  return static_cast<std::uint64_t>(v);
}

std::string Call::bytes(std::size_t i) const {
  PyObject* o = slots_[i];
  if (o == nullptr || !PyBytes_Check(o)) type_error(i, "bytes");
  char* data = nullptr;
  Py_ssize_t size = 0;
  // Passing a size pointer lets bytes with embedded zeros through; without one CPython refuses
  // them.
  check_status(PyBytes_AsStringAndSize(o, &data, &size));
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace drelvo::python
