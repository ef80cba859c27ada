// Module functions that build a model over models Python already holds:
// `router` and `moa`, which share the children's language models, and
// `mock_replay`, which answers from recorded calls.
#pragma once

#include "python/module_function.hpp"

namespace drelvo::python {

extern const FunctionDef kMockReplay;
extern const FunctionDef kRouter;
extern const FunctionDef kMoa;

}  // namespace drelvo::python
