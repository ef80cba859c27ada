#include "python/borrow.hpp"

#include "python/py_ref.hpp"

namespace drelvo::python {

SharedBorrow::SharedBorrow(PyObject* o) : o_(o) {
  InstanceHeader* h = header_of(o);
  if (h->borrow < 0) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    throw PythonError{};
  }
  ++h->borrow;
  Py_IncRef(o);
}

ExclusiveBorrow::ExclusiveBorrow(PyObject* o, const char* refused) : h_(header_of(o)) {
  if (h_->borrow != 0) {
    PyErr_SetString(PyExc_RuntimeError, refused);
    throw PythonError{};
  }
  h_->borrow = -1;
}

}  // namespace drelvo::python
