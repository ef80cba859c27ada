// Module functions: a FunctionDef names the function, carries its docstring
// (text signature first) and its implementation:
//
//   PyRef openai(Call& call);
//   constexpr FunctionDef kOpenai{"openai",
//       "openai(api_key, model_id, base_url=None)\n--\n\nCreate an OpenAI model instance.",
//       openai};
//
// The entry points match the arguments to the signature and run the
// implementation inside the panic guard. A definition in another file is
// declared `extern const FunctionDef kOpenai;` in that file's header and
// registered in module.cpp with `r.add_function<kOpenai>()`.
#pragma once

#include <Python.h>

#include "python/arguments.hpp"
#include "python/panic_guard.hpp"
#include "python/py_ref.hpp"

namespace drelvo::python {

struct FunctionDef {
  using Impl = PyRef (*)(Call& call);

  consteval FunctionDef(const char* function_name, const char* docstring, Impl f)
      : name(function_name), doc(docstring), impl(f), params(parse_text_signature(function_name, docstring, false)) {}

  const char* name;
  const char* doc;
  Impl impl;
  ParamList params;
};

template <const FunctionDef& F>
PyObject* function_fastcall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] {
    Call call(F.name, F.params, args, nargs, kwnames);
    return F.impl(call);
  });
}

template <const FunctionDef& F>
PyObject* function_noargs(PyObject*, PyObject*) {
  return guard([&] {
    Call call(F.name, F.params);
    return F.impl(call);
  });
}

// The static definition of F that the function object points at.
template <const FunctionDef& F>
PyMethodDef* function_method_def() {
  static PyMethodDef def =
      F.params.count == 0
          ? PyMethodDef{F.name, &function_noargs<F>, METH_NOARGS, F.doc}
          : PyMethodDef{F.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_fastcall<F>)),
                        METH_FASTCALL | METH_KEYWORDS, F.doc};
  return &def;
}

}  // namespace drelvo::python
