// Python classes whose instances hold a C++ value, and their methods.
//
// A class is described by a tag type, its methods by MethodDefs whose
// docstrings begin with their text signatures, and the tag's method table is
// defined after them:
//
//   struct ModelClass {
//     using Contents = ModelContents;               // nothrow-movable C++ value
//     static constexpr const char* kName = "Model";
//     static constexpr const char* kDoc = nullptr;  // or the class docstring
//     static constexpr const char* kModule = "drelvo";  // optional; the default
//     static PyMethodDef* methods();
//     // Optional: extra type slots, such as Py_tp_iter / Py_tp_iternext.
//     static void add_slots(std::vector<PyType_Slot>& slots);
//   };
//
//   PyRef generate_text(ModelContents& self, Call& call);
//   constexpr MethodDef<ModelClass> kGenerateText{"generate_text",
//       "generate_text($self, prompt_json, opts_json=None)\n--\n\nGenerate text ...",
//       generate_text};
//   PyMethodDef* ModelClass::methods() { return method_table<kGenerateText>(); }
//
// Instances are made with HeapType<ModelClass>::create(contents). Every class
// is a heap type named "{kModule}.{kName}", with no constructor ("No
// constructor defined for {kName}"), not subclassable, without __dict__ or
// weak references. Contents holding a `model` show the names it reports in
// the repr: <drelvo.Model provider='p' model_id='m'>. A method call matches
// its arguments, checks the instance's class, takes a shared borrow of the
// instance for the call and runs inside the panic guard.
#pragma once

#include <Python.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/arguments.hpp"
#include "python/borrow.hpp"
#include "python/panic_guard.hpp"
#include "python/py_ref.hpp"

namespace drelvo::python {

template <class Cls>
class HeapType {
 public:
  using Contents = typename Cls::Contents;
  static_assert(std::is_nothrow_move_constructible_v<Contents>);

  // The type object, created on first use and kept for the process.
  static PyTypeObject* type() {
    PyTypeObject*& t = slot();
    if (t == nullptr) t = make_type();
    return t;
  }

  // Makes this copy of the binding use the class that `module` registered,
  // so that instances made here are that module's own (the test module makes
  // `drelvo.Model` objects this way). The class must have been built from
  // the same code: same name and instance size.
  static void share_from(PyObject* module) {
    PyRef cls = PyRef::checked(PyObject_GetAttrString(module, Cls::kName));
    PyRef size = PyType_Check(cls.get()) ? PyRef::checked(PyObject_GetAttrString(cls.get(), "__basicsize__")) : PyRef();
    if (!size || PyLong_AsSsize_t(size.get()) != static_cast<Py_ssize_t>(sizeof(Instance))) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s is not a class of this binding", Cls::kName);
      throw PythonError{};
    }
    PyTypeObject*& t = slot();
    if (t != nullptr) Py_DecRef(reinterpret_cast<PyObject*>(t));
    t = reinterpret_cast<PyTypeObject*>(cls.release());
  }

  // A new instance holding `contents`, with its borrow flag free. A failed
  // allocation is an internal failure.
  static PyRef create(Contents contents) {
    PyTypeObject* t = type();
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
    PyObject* o = alloc(t, 0);
    if (o == nullptr) {
      PyErr_Clear();
      throw std::runtime_error(std::string("failed to allocate a ") + Cls::kName + " object");
    }
    auto* inst = reinterpret_cast<Instance*>(o);
    inst->head.borrow = 0;
    new (&inst->contents) Contents(std::move(contents));
    return PyRef::steal(o);
  }

  static bool is_instance(PyObject* o) { return PyObject_TypeCheck(o, type()) != 0; }

  static Contents& contents(PyObject* o) { return reinterpret_cast<Instance*>(o)->contents; }

  // The contents of `self` for method `method`, or TypeError naming both classes.
  static Contents& self_of(PyObject* self, const char* method) {
    if (!is_instance(self)) {
      PyErr_Format(PyExc_TypeError, "%s() requires a '%s' object but received a '%s'", method, Cls::kName,
                   type_name_of(self).c_str());
      throw PythonError{};
    }
    return contents(self);
  }

 private:
  static PyTypeObject*& slot() {
    static PyTypeObject* t = nullptr;
    return t;
  }

  struct Instance {
    InstanceHeader head;
    Contents contents;
  };

  static const char* module_name() {
    if constexpr (requires { Cls::kModule; }) {
      return Cls::kModule;
    } else {
      return "drelvo";
    }
  }

  // What the repr shows: the names a held model reports (provider and, when
  // it has one, model id); never a credential.
  static constexpr bool kShowsProvider = requires(const Contents& c) { std::string_view(c.model->provider()); };
  static constexpr bool kShowsModelId = requires(const Contents& c) { std::string_view(c.model->model_id()); };

  static PyObject* repr(PyObject* self) {
    return guard([&] {
      const Contents& c = contents(self);
      if constexpr (kShowsModelId) {
        PyRef provider = py_str(c.model->provider());
        PyRef model_id = py_str(c.model->model_id());
        return PyRef::checked(PyUnicode_FromFormat("<%s.%s provider=%R model_id=%R>", module_name(), Cls::kName,
                                                   provider.get(), model_id.get()));
      } else {
        PyRef provider = py_str(c.model->provider());
        return PyRef::checked(
            PyUnicode_FromFormat("<%s.%s provider=%R>", module_name(), Cls::kName, provider.get()));
      }
    });
  }

  static PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", Cls::kName);
    return nullptr;
  }

  static void dealloc(PyObject* self) {
    PyTypeObject* t = Py_TYPE(self);
    reinterpret_cast<Instance*>(self)->contents.~Contents();
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(t, Py_tp_free));
    free_slot(self);
    Py_DecRef(reinterpret_cast<PyObject*>(t));
  }

  static PyTypeObject* make_type() {
    // The type keeps pointing at its spec's name, so it must live on.
    static const std::string qualified_name = std::string(module_name()) + "." + Cls::kName;
    std::vector<PyType_Slot> slots = {
        {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        {Py_tp_methods, Cls::methods()},
    };
    if (Cls::kDoc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(Cls::kDoc)});
    if constexpr (kShowsProvider) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&repr)});
    if constexpr (requires { Cls::add_slots(slots); }) Cls::add_slots(slots);
    slots.push_back({0, nullptr});
    PyType_Spec spec = {qualified_name.c_str(), static_cast<int>(sizeof(Instance)), 0, Py_TPFLAGS_DEFAULT,
                        slots.data()};
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec)));
  }
};

// How a method holds its instance for the call: a shared borrow, or none,
// for a method that must work while another thread holds the instance (a
// close that ends a read under way) and touches only what is safe for that.
enum class Borrow { Shared, None };

template <class Cls>
struct MethodDef {
  using Class = Cls;
  using Impl = PyRef (*)(typename Cls::Contents& self, Call& call);

  consteval MethodDef(const char* method_name, const char* docstring, Impl f, Borrow b = Borrow::Shared)
      : name(method_name),
        doc(docstring),
        impl(f),
        params(parse_text_signature(method_name, docstring, true)),
        borrow(b) {}

  const char* name;
  const char* doc;
  Impl impl;
  ParamList params;
  Borrow borrow;
};

template <const auto& M>
PyRef method_call(PyObject* self, Call& call) {
  using Type = HeapType<typename std::remove_cvref_t<decltype(M)>::Class>;
  auto& contents = Type::self_of(self, M.name);
  std::optional<SharedBorrow> borrow;
  if (M.borrow == Borrow::Shared) borrow.emplace(self);
  return M.impl(contents, call);
}

template <const auto& M>
PyObject* method_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] {
    Call call(M.name, M.params, args, nargs, kwnames);
    return method_call<M>(self, call);
  });
}

template <const auto& M>
PyObject* method_noargs(PyObject* self, PyObject*) {
  return guard([&] {
    Call call(M.name, M.params);
    return method_call<M>(self, call);
  });
}

// The method-table entry of M: the no-argument convention when its signature
// has no parameter besides $self, positional and keyword arguments otherwise.
template <const auto& M>
PyMethodDef method_def() {
  if (M.params.count == 0) return {M.name, &method_noargs<M>, METH_NOARGS, M.doc};
  return {M.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_fastcall<M>)),
          METH_FASTCALL | METH_KEYWORDS, M.doc};
}

// A class's method table, in the order given, built once.
template <const auto&... Ms>
PyMethodDef* method_table() {
  static PyMethodDef table[] = {method_def<Ms>()..., {nullptr, nullptr, 0, nullptr}};
  return table;
}

// A method table that makes the class a context manager as well:
// `__enter__` gives the instance, `__exit__` runs the no-argument method
// Close and gives None, so any exception of the block goes on. Neither borrows the
// instance unless Close does.
template <const auto& Close>
PyObject* enter_closing(PyObject* self, PyObject*) {
  using Type = HeapType<typename std::remove_cvref_t<decltype(Close)>::Class>;
  return guard([&] {
    Type::self_of(self, "__enter__");
    return PyRef::borrow(self);
  });
}

template <const auto& Close>
PyObject* exit_closing(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  return guard([&] {
    if (nargs != 3) {
      PyErr_Format(PyExc_TypeError, "__exit__() takes 3 arguments (%zd given)", nargs);
      throw PythonError{};
    }
    Call call(Close.name, Close.params);
    method_call<Close>(self, call);
    return py_none();
  });
}

template <const auto& Close, const auto&... Ms>
PyMethodDef* closing_method_table() {
  static PyMethodDef table[] = {
      method_def<Ms>()...,
      {"__enter__", &enter_closing<Close>, METH_NOARGS, "__enter__($self, /)\n--\n\nThe object itself."},
      {"__exit__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&exit_closing<Close>)), METH_FASTCALL,
       "__exit__($self, exc_type, exc_value, traceback, /)\n--\n\nCall close()."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

// Reads argument `i` as an instance of Cls, borrowed for reading until the
// call ends; TypeError when it is anything else.
template <class Cls>
typename Cls::Contents& instance_arg(Call& call, std::size_t i) {
  PyObject* o = call.get(i);
  if (o == nullptr || !HeapType<Cls>::is_instance(o)) call.type_error(i, Cls::kName);
  call.keep(SharedBorrow(o));
  return HeapType<Cls>::contents(o);
}

// Reads argument `i` as a sequence (a list or a tuple, not a str) of Cls
// instances, each borrowed for reading until the call ends.
template <class Cls>
std::vector<typename Cls::Contents*> instances_arg(Call& call, std::size_t i) {
  PyObject* o = call.get(i);
  const std::string expected = std::string("a sequence of ") + Cls::kName;
  if (o == nullptr || PyUnicode_Check(o) || PySequence_Check(o) == 0) call.type_error(i, expected);
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PythonError{};
  std::vector<typename Cls::Contents*> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyRef item = PyRef::checked(PySequence_GetItem(o, k));
    if (!HeapType<Cls>::is_instance(item.get())) {
      call.argument_error(i, "must be " + expected + ", but item " + std::to_string(k) + " is " +
                                 type_name_of(item.get()));
    }
    // The sequence may drop the item meanwhile; the borrow keeps a reference.
    call.keep(SharedBorrow(item.get()));
    out.push_back(&HeapType<Cls>::contents(item.get()));
  }
  return out;
}

// The __iter__ slot of an iterator class: the instance itself.
template <class Cls>
PyObject* iter_self(PyObject* self) {
  return guard([&] {
    HeapType<Cls>::self_of(self, "__iter__");
    return PyRef::borrow(self);
  });
}

// The __next__ slot: Next takes the contents under an exclusive borrow and
// gives the next item, or an empty PyRef to end the iteration. A second
// reader is refused at once rather than left waiting.
template <class Cls, PyRef (*Next)(typename Cls::Contents&)>
PyObject* iter_next_exclusive(PyObject* self) {
  return guard([&] {
    auto& contents = HeapType<Cls>::self_of(self, "__next__");
    ExclusiveBorrow borrow(self, "this stream is being read by another thread");
    return Next(contents);
  });
}

}  // namespace drelvo::python
