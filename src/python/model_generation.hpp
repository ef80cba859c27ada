// The blocking generation methods of `Model`, and the reading of the
// arguments that every generation method shares.
#pragma once

#include "core/generate/call_preparation.hpp"
#include "python/arguments.hpp"
#include "python/heap_class.hpp"
#include "python/model_class.hpp"

namespace drelvo::python {

// What a generation method hands to the runtime: C++ values only.
using core::GenerationCall;

// Reads `prompt_json` and `opts_json` (parameters 0 and 1): both arguments
// first (TypeError), then the prompt text, then the options text, each
// failure of the JSON-parse kind.
GenerationCall read_generation_call(const ModelContents& self, Call& call);

extern const MethodDef<ModelClass> kGenerateText;
extern const MethodDef<ModelClass> kGenerateObject;
extern const MethodDef<ModelClass> kConsumeStreamText;
extern const MethodDef<ModelClass> kGenerateTextAsOpenai;

}  // namespace drelvo::python
