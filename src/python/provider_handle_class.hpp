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
      "A provider handle — created by `create_provider`, supports `list_models()`\n"
      "(runtime discovery) and `model()` (build a model from a discovered id).";
  static PyMethodDef* methods();
};

extern const FunctionDef kCreateProvider;

}  // namespace drelvo::python
