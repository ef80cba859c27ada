#include "python/exceptions.hpp"

#include <stdexcept>
#include <string>

#include "python/gil.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;
using core::CoreErrorKind;

struct ClassInfo {
  const char* name;
  const char* qualified_name;
  const char* doc;
};

constexpr ClassInfo kClasses[kExceptionClassCount] = {
    {"DrelvoError", "drelvo.DrelvoError", "Base class of every failure that drelvo reports"},
    {"APICallError", "drelvo.APICallError", "API call failure"},
    {"JSONParseError", "drelvo.JSONParseError", "JSON parse/serialize failure"},
    {"InvalidResponseDataError", "drelvo.InvalidResponseDataError", "Invalid response data"},
    {"ToolError", "drelvo.ToolError", "Tool-related failure"},
    {"InvalidArgumentError", "drelvo.InvalidArgumentError", "Invalid argument"},
    {"InvalidPromptError", "drelvo.InvalidPromptError", "Invalid prompt"},
    {"TokenExpiredError", "drelvo.TokenExpiredError", "Access token expired"},
    {"UnsupportedFunctionalityError", "drelvo.UnsupportedFunctionalityError", "Unsupported functionality"},
    {"NoSuchModelError", "drelvo.NoSuchModelError", "No such model in registry"},
    {"NoSuchProviderError", "drelvo.NoSuchProviderError", "No such provider in registry"},
    {"APITimeoutError", "drelvo.APITimeoutError", "Request timed out"},
    {"RequestAbortedError", "drelvo.RequestAbortedError", "Request aborted"},
    {"OtherError", "drelvo.OtherError", "Unclassified failure"},
};
static_assert(kExceptionClassCount == core::kCoreErrorKindCount + 1);
static_assert(static_cast<int>(CoreErrorKind::ApiCall) == 0 && static_cast<int>(CoreErrorKind::Other) == 12,
              "classes 1..13 follow the kinds' order");

// Written only with the interpreter lock held.
PyObject* g_classes[kExceptionClassCount] = {};
PyObject* g_panic_class = nullptr;

[[noreturn]] void fail_class(const char* qualified_name) {
  PyErr_Clear();
  throw std::runtime_error(std::string("Failed to initialize new exception type. ") + qualified_name);
}

PyObject* new_class(const char* qualified_name, const char* doc, PyObject* base, PyObject* dict = nullptr) {
  PyObject* c = PyErr_NewExceptionWithDoc(qualified_name, doc, base, dict);
  if (c == nullptr) fail_class(qualified_name);
  return c;
}

// The attributes every instance has, also one that Python code builds
// itself (`APICallError("x").status`): class-level defaults that a converted
// error overrides on its instance.
PyObject* new_base_class() {
  const char* name = kClasses[0].qualified_name;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) fail_class(name);
  for (const char* attr : {"status", "retry_ms", "provider_code", "response_body", "request_id", "error_value"}) {
    if (PyDict_SetItemString(dict.get(), attr, Py_None) != 0) fail_class(name);
  }
  if (PyDict_SetItemString(dict.get(), "retryable", Py_False) != 0) fail_class(name);
  return new_class(name, kClasses[0].doc, PyExc_Exception, dict.get());
}

void set_attr(PyObject* o, const char* name, PyRef value) { check_status(PyObject_SetAttrString(o, name, value.get())); }

PyRef error_value_of(const CoreError& e) {
  try {
    return py_str(core::core_error_value(e));
  } catch (const PythonError&) {
    throw;
  } catch (...) {
    return py_none();  // a writer failure only empties the attribute
  }
}

}  // namespace

PyObject* exception_class(std::size_t index) {
  if (g_classes[index] != nullptr) return g_classes[index];
  PyObject* c = index == 0 ? new_base_class()
                           : new_class(kClasses[index].qualified_name, kClasses[index].doc, exception_class(0));
  if (g_classes[index] != nullptr) {  // created meanwhile: keep the first
    Py_DecRef(c);
    return g_classes[index];
  }
  g_classes[index] = c;
  return c;
}

const char* exception_class_name(std::size_t index) { return kClasses[index].name; }

PyObject* exception_class_for(CoreErrorKind kind) { return exception_class(static_cast<std::size_t>(kind) + 1); }

PyRef core_error_to_exception(const CoreError& error) {
  GilHold gil;
  PyRef cls = PyRef::borrow(exception_class_for(error.kind()));
  PyRef text = py_str(error.display());
  PyRef args = PyRef::checked(PyTuple_Pack(1, text.get()));
  PyRef instance = PyRef::steal(PyObject_Call(cls.get(), args.get(), nullptr));
  if (!instance) {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "exception class call failed without an error");
    throw PythonError{};
  }

  PyRef status = py_none();
  PyRef retry_ms = py_none();
  bool retryable = false;
  PyRef provider_code = py_none();
  PyRef response_body = py_none();
  PyRef request_id = py_none();
  if (const core::ApiCallError* api = error.api()) {
    if (api->status_code) status = py_uint(*api->status_code);
    if (api->retry_after_ms) retry_ms = py_uint(*api->retry_after_ms);
    retryable = api->is_retryable;
    provider_code = py_optional_str(api->provider_code);
    response_body = py_optional_str(api->response_body);
    request_id = py_optional_str(api->request_id);
  } else if (error.kind() == CoreErrorKind::TokenExpired) {
    status = py_uint(401);
  } else if (error.answer_text()) {
    response_body = py_str(*error.answer_text());
  }
  PyObject* o = instance.get();
  set_attr(o, "status", std::move(status));
  set_attr(o, "retry_ms", std::move(retry_ms));
  set_attr(o, "retryable", py_bool(retryable));
  set_attr(o, "provider_code", std::move(provider_code));
  set_attr(o, "response_body", std::move(response_body));
  set_attr(o, "request_id", std::move(request_id));
  set_attr(o, "error_value", error_value_of(error));
  return instance;
}

void raise_core_error(const CoreError& error) {
  PyRef instance = core_error_to_exception(error);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
}

PyObject* panic_exception_class() {
  if (g_panic_class == nullptr) {
    g_panic_class = new_class("drelvo.InternalPanic",
                              "An internal failure of drelvo (a bug). It derives from BaseException so that\n"
                              "`except Exception` does not hide it.",
                              PyExc_BaseException);
  }
  return g_panic_class;
}

void raise_panic(std::string_view message) {
  PyObject* cls = panic_exception_class();
  PyRef text = py_str(message);
  PyErr_SetObject(cls, text.get());
}

void share_exception_classes_from(PyObject* module) {
  for (std::size_t i = 0; i < kExceptionClassCount; ++i) {
    PyRef c = PyRef::checked(PyObject_GetAttrString(module, kClasses[i].name));
    const int is_exception = PyType_Check(c.get()) ? PyObject_IsSubclass(c.get(), PyExc_BaseException) : 0;
    check_status(is_exception);
    if (is_exception == 0) {
      PyErr_Format(PyExc_TypeError, "%s is not an exception class", kClasses[i].name);
      throw PythonError{};
    }
    if (g_classes[i] != nullptr) Py_DecRef(g_classes[i]);
    g_classes[i] = c.release();
  }
}

}  // namespace drelvo::python
