/*
 * Puts names into a module. Exception classes and built-in functions are each reduced to a name
 * and an object, and all go through `add`, which lists the name in `__all__` before it sets the
 * attribute.
 */
#include "python/registration.hpp"

#include "python/exceptions.hpp"

namespace drelvo::python {

void Registrar::add(const char* name, PyRef object) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module_, "__all__"));
  if (!all) {
    // Only a missing `__all__` is made good here; any other lookup error stays set and is passed
    // on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    all = PyRef::checked(PyList_New(0));
    check_status(PyObject_SetAttrString(module_, "__all__", all.get()));
  }
  PyRef key = PyRef::checked(PyUnicode_FromString(name));
  check_status(PyList_Append(all.get(), key.get()));
  check_status(PyModule_AddObjectRef(module_, name, object.get()));
}

void Registrar::add_exception_classes() {
  for (std::size_t i = 0; i < kExceptionClassCount; ++i) {
    add(exception_class_name(i), PyRef::borrow(exception_class(i)));
  }
}

void Registrar::add_function_object(PyMethodDef* def) {
  PyRef module_name = PyRef::checked(PyModule_GetNameObject(module_));
  PyRef function = PyRef::checked(PyCFunction_NewEx(def, module_, module_name.get()));
  PyRef name = PyRef::checked(PyObject_GetAttrString(function.get(), "__name__"));
  // `utf8` points into the string object held by `name`, which must therefore live until `add`
  // returns.
  const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (utf8 == nullptr) throw PythonError{};
  add(utf8, std::move(function));
}

}  // namespace drelvo::python
