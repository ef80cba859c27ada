// Module functions that configure process-wide services: logging and the
// proxy settings of the shared HTTP clients. They never touch the runtime.
#pragma once

#include "python/module_function.hpp"

namespace drelvo::python {

extern const FunctionDef kInitLogging;
extern const FunctionDef kInitProxy;

}  // namespace drelvo::python
