// The Python class `Model`: one shared language model. Its generation
// methods live in model_generation.cpp and model_streaming.cpp; the
// factories of the module wrap what they build with `new_model`.
#pragma once

#include <Python.h>

#include <memory>

#include "core/model/language_model.hpp"
#include "python/heap_class.hpp"
#include "python/py_ref.hpp"

namespace drelvo::core {
class TraceStore;
}

namespace drelvo::python {

struct ModelContents {
  core::LanguageModelPtr model;
  std::shared_ptr<core::TraceStore> trace_store;  // set on a traced model only
};

struct ModelClass {
  using Contents = ModelContents;
  static constexpr const char* kName = "Model";
  static constexpr const char* kDoc =
      "A language model. The factories (`openai`, `anthropic`, `provider`,\n"
      "`router`, ...) make one; its methods take the prompt and the options as\n"
      "JSON text and return JSON text, and wait without holding the interpreter\n"
      "lock. A model may be shared between threads.";
  static PyMethodDef* methods();
};

// A new `Model` holding `model`.
PyRef new_model(core::LanguageModelPtr model, std::shared_ptr<core::TraceStore> trace_store = nullptr);

}  // namespace drelvo::python
