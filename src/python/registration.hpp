// Adding names to a module: each name goes to the end of the module's
// __all__ and becomes a module attribute, so __all__ keeps the order in which
// the module body registers them.
#pragma once

#include <Python.h>

#include "python/heap_class.hpp"
#include "python/module_function.hpp"
#include "python/py_ref.hpp"

namespace drelvo::python {

class Registrar {
 public:
  explicit Registrar(PyObject* module) : module_(module) {}

  void add(const char* name, PyRef object);
  // DrelvoError and its thirteen subclasses, base class first.
  void add_exception_classes();

  template <class Cls>
  void add_class() {
    add(Cls::kName, PyRef::borrow(reinterpret_cast<PyObject*>(HeapType<Cls>::type())));
  }

  // A built-in function bound to the module (its __self__), added under its
  // __name__.
  template <const FunctionDef& F>
  void add_function() {
    add_function_object(function_method_def<F>());
  }

 private:
  void add_function_object(PyMethodDef* def);
  PyObject* module_;
};

}  // namespace drelvo::python
