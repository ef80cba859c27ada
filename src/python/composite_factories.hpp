// Module functions that build a model over models Python already holds:
// `router` and `moa`. They share the children's language models.
#pragma once

#include "python/module_function.hpp"

namespace drelvo::python {

extern const FunctionDef kRouter;
extern const FunctionDef kMoa;

}  // namespace drelvo::python
