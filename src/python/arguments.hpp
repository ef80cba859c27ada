// Argument binding: the text signature at the head of a docstring names the
// parameters; a call's positional and keyword arguments are matched to them,
// and typed readers convert one argument at a time.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/borrow.hpp"
#include "python/py_ref.hpp"

namespace drelvo::python {

inline constexpr std::size_t kMaxParams = 10;

struct ParamList {
  std::array<std::string_view, kMaxParams> names{};
  std::size_t count = 0;
  // The first `required` parameters have no default.
  std::size_t required = 0;
};

// Reads the parameters from a docstring that begins with the text signature
// "name(a, b=None)" ("name($self, a)" for a method) followed by "\n--\n\n", the
// form from which the interpreter derives __text_signature__. Evaluated at
// compile time, so a malformed signature fails the build.
consteval ParamList parse_text_signature(std::string_view name, std::string_view doc, bool method) {
  if (!doc.starts_with(name) || doc.substr(name.size(), 1) != "(") throw "docstring must begin with name(";
  const std::size_t close = doc.find(")\n--\n\n");
  if (close == std::string_view::npos) throw "text signature must end with )\\n--\\n\\n";
  std::string_view rest = doc.substr(name.size() + 1, close - name.size() - 1);
  if (method) {
    if (!rest.starts_with("$self")) throw "a method's signature begins with $self";
    rest.remove_prefix(5);
    if (rest.starts_with(", ")) {
      rest.remove_prefix(2);
    } else if (!rest.empty()) {
      throw "parameters are separated by \", \"";
    }
  }
  ParamList params;
  bool seen_default = false;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    const std::size_t eq = item.find('=');
    const std::string_view param = item.substr(0, eq);
    if (param.empty() || params.count == kMaxParams) throw "bad or too many parameters";
    if (eq == std::string_view::npos) {
      if (seen_default) throw "a parameter without default follows one with a default";
      ++params.required;
    } else {
      seen_default = true;
    }
    params.names[params.count++] = param;
  }
  return params;
}

// The arguments of one call, matched to the parameters. Readers raise
// TypeError (or OverflowError) naming the function and the parameter; the
// Python error is set and PythonError thrown.
class Call {
 public:
  // A call without arguments (the interpreter refuses any for such entries).
  Call(const char* name, const ParamList& params) : name_(name), params_(&params) {}
  // Matches vectorcall arguments: positional ones first, then keywords by name.
  Call(const char* name, const ParamList& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The argument of parameter `i`, borrowed; null when it was not given.
  PyObject* get(std::size_t i) const { return slots_[i]; }
  // Not given, or given as None.
  bool absent(std::size_t i) const { return slots_[i] == nullptr || slots_[i] == Py_None; }

  // A `str`, as UTF-8.
  std::string str(std::size_t i) const;
  // The same without a copy: the UTF-8 form the `str` object keeps, valid
  // while the call's arguments live.
  std::string_view str_view(std::size_t i) const;
  // A `str`, or None / not given.
  std::optional<std::string> optional_str(std::size_t i) const;
  std::optional<std::string_view> optional_str_view(std::size_t i) const;
  // A `str` naming a file or directory: ValueError "{name}() argument
  // '{param}' contains an embedded null character" for one that holds a NUL.
  std::string path(std::size_t i) const;
  // A `bool` (no other type, None included); `if_absent` when not given.
  bool boolean(std::size_t i, bool if_absent) const;
  // An `int` in the signed 64-bit range (None refused); empty when not given.
  std::optional<std::int64_t> i64_if_given(std::size_t i) const;
  // A non-negative `int` that fits 64 bits (a `bool` refused), or None / not given.
  std::optional<std::uint64_t> optional_u64(std::size_t i) const;
  // A `bytes` object (subclasses too; no other buffer).
  std::string bytes(std::size_t i) const;

  // Raises TypeError "{name}() argument '{param}' must be {expected}, not {type}".
  [[noreturn]] void type_error(std::size_t i, std::string_view expected) const;
  // Raises TypeError "{name}() argument '{param}' {problem}".
  [[noreturn]] void argument_error(std::size_t i, std::string_view problem) const;

  // Turns a pending OverflowError into one naming the parameter.
  [[noreturn]] void out_of_range(std::size_t i, std::string_view range) const;

  // Keeps a borrow of an argument object until the call ends.
  void keep(SharedBorrow borrow) { borrows_.push_back(std::move(borrow)); }

  const char* name() const { return name_; }
  std::string_view param(std::size_t i) const { return params_->names[i]; }

 private:
  const char* name_;
  const ParamList* params_;
  std::array<PyObject*, kMaxParams> slots_{};
  std::vector<SharedBorrow> borrows_;
};

}  // namespace drelvo::python
