// Borrow flags of the module's instances: any number of shared borrows, or
// one exclusive borrow. A refused borrow raises RuntimeError at once rather
// than waiting. Flags change only with the interpreter lock held.
#pragma once

#include <Python.h>

#include <utility>

namespace drelvo::python {

// The head of every instance: the object header, then the borrow flag (0 free,
// n > 0 shared borrows, -1 exclusive).
struct InstanceHeader {
  PyObject_HEAD
  Py_ssize_t borrow;
};

inline InstanceHeader* header_of(PyObject* o) { return reinterpret_cast<InstanceHeader*>(o); }

// Holds a reference to the object as well, so that a borrowed argument
// outlives the call even when its container drops it meanwhile.
class SharedBorrow {
 public:
  // Raises RuntimeError "Already mutably borrowed" under an exclusive borrow.
  explicit SharedBorrow(PyObject* o);
  SharedBorrow(SharedBorrow&& b) noexcept : o_(std::exchange(b.o_, nullptr)) {}
  SharedBorrow& operator=(SharedBorrow&&) = delete;
  ~SharedBorrow() {
    if (o_ != nullptr) {
      --header_of(o_)->borrow;
      Py_DecRef(o_);
    }
  }

 private:
  PyObject* o_;
};

class ExclusiveBorrow {
 public:
  // Raises RuntimeError `refused` ("Already borrowed") while any borrow is held.
  explicit ExclusiveBorrow(PyObject* o, const char* refused = "Already borrowed");
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() { h_->borrow = 0; }

 private:
  InstanceHeader* h_;
};

}  // namespace drelvo::python
