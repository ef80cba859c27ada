// The module functions that build the Cohere, Google and Tavily media
// models: embeddings, reranking, images, video and web search. They make no
// request, read no environment variable and leave the runtime alone.
#pragma once

#include "python/module_function.hpp"

namespace drelvo::python {

extern const FunctionDef kCohereEmbedding;
extern const FunctionDef kCohereReranking;
extern const FunctionDef kGoogleEmbedding;
extern const FunctionDef kGoogleImage;
extern const FunctionDef kGoogleVideo;
extern const FunctionDef kTavilySearch;

}  // namespace drelvo::python
