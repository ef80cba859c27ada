// The Python class `ProviderHandle` (one configured OpenAI-compatible
// service of the registry) and the function `create_provider` that makes it.
#pragma once

#include <Python.h>

#include <memory>

#include "providers/model_provider.hpp"
#include "python/heap_class.hpp"
#include "python/module_function.hpp"

namespace drelvo::python {

struct ProviderHandleContents {
  std::shared_ptr<const providers::ModelProvider> provider;
};

struct ProviderHandleClass {
  using Contents = ProviderHandleContents;
  static constexpr const char* kName = "ProviderHandle";
  static constexpr const char* kDoc =
      "A handle on one service of the registry, made by `create_provider`:\n"
      "`list_models()` asks the service which models it offers and `model()`\n"
      "makes a model from one of their ids.";
  static PyMethodDef* methods();
};

extern const FunctionDef kCreateProvider;

}  // namespace drelvo::python
