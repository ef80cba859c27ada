// The module functions that build the OpenAI media models: embeddings,
// speech, images, transcription and the files manager. They make no request,
// read no environment variable and leave the runtime alone.
#pragma once

#include "python/module_function.hpp"

namespace drelvo::python {

extern const FunctionDef kOpenaiEmbedding;
extern const FunctionDef kOpenaiSpeech;
extern const FunctionDef kOpenaiImage;
extern const FunctionDef kOpenaiTranscription;
extern const FunctionDef kOpenaiFiles;

}  // namespace drelvo::python
