// Module functions over the provider registry and the model catalogue:
// `register_providers` and `get_model_specs`.
#pragma once

#include "python/module_function.hpp"

namespace drelvo::python {

extern const FunctionDef kRegisterProviders;
extern const FunctionDef kGetModelSpecs;

}  // namespace drelvo::python
