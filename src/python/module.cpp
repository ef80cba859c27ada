// Entry point of the extension module `drelvo`: creates the module once per
// process and registers its names.
#include <Python.h>

#include "python/composite_factories.hpp"
#include "python/configuration_functions.hpp"
#include "python/gil.hpp"
#include "python/media_classes.hpp"
#include "python/model_class.hpp"
#include "python/model_factories.hpp"
#include "python/model_streaming.hpp"
#include "python/openai_media_factories.hpp"
#include "python/panic_guard.hpp"
#include "python/provider_handle_class.hpp"
#include "python/registry_functions.hpp"
#include "python/py_ref.hpp"
#include "python/recording_functions.hpp"
#include "python/registration.hpp"
#include "python/service_media_factories.hpp"
#include "python/transcription_session.hpp"

namespace drelvo::python {
namespace {

// Kept in the binary for the benchmark harness, which reports whether it
// measured a plain or a profile-guided build (bench/run.py).
[[gnu::used]] constexpr char kBuildKind[] = "drelvo build: " DRELVO_BUILD_KIND;

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "drelvo",
    "One interface over many hosted AI-model services.\n"
    "\n"
    "Factories such as `openai`, `anthropic`, `google`, `bedrock` or `provider`\n"
    "(any of the built-in services, by name) return a `Model`; its methods take\n"
    "the prompt and the options as JSON text and return the result as JSON\n"
    "text. Media models (embeddings, images, speech, transcription, reranking,\n"
    "video, web search, file uploads) have factories and classes of their own.\n"
    "Every failure of a call raises a subclass of `DrelvoError`.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module object of this process; never released.
PyObject* g_module = nullptr;

// The registration order is the module's published order (and that of
// __all__): the exception classes; the classes Model and StreamIterator;
// the functions init_logging to get_model_specs; the classes ProviderHandle,
// EmbeddingModel, SpeechModel, ImageModel, TranscriptionModel,
// TranscriptionSession, RerankingModel, VideoModel, SearchModel and Files;
// the functions openai_embedding to tavily_search. Each class or function
// takes one line at its place: r.add_class<ModelClass>(),
// r.add_function<kOpenai>().
void init_module_body(PyObject* module) {
  Registrar r(module);
  r.add_exception_classes();
  r.add_class<ModelClass>();
  r.add_class<StreamIteratorClass>();
  r.add_function<kInitLogging>();
  r.add_function<kInitSessionStore>();
  r.add_function<kInitSessionInfer>();
  r.add_function<kSessionCalls>();
  r.add_function<kListSessions>();
  r.add_function<kInitRecording>();
  r.add_function<kInitRecordingRing>();
  r.add_function<kRecordingStop>();
  r.add_function<kRecordingFlush>();
  r.add_function<kMockReplay>();
  r.add_function<kRouter>();
  r.add_function<kStartTranscriptionSession>();
  r.add_function<kMoa>();
  r.add_function<kRegisterProviders>();
  r.add_function<kInitProxy>();
  r.add_function<kOpenai>();
  r.add_function<kAnthropic>();
  r.add_function<kDeepseek>();
  r.add_function<kGoogle>();
  r.add_function<kCohere>();
  r.add_function<kMistral>();
  r.add_function<kXai>();
  r.add_function<kBedrock>();
  r.add_function<kVertex>();
  r.add_function<kAnthropicAws>();
  r.add_function<kAzure>();
  r.add_function<kProvider>();
  r.add_function<kCreateProvider>();
  r.add_function<kGetModelSpecs>();
  r.add_class<ProviderHandleClass>();
  r.add_class<EmbeddingModelClass>();
  r.add_class<SpeechModelClass>();
  r.add_class<ImageModelClass>();
  r.add_class<TranscriptionModelClass>();
  r.add_class<TranscriptionSessionClass>();
  r.add_class<RerankingModelClass>();
  r.add_class<VideoModelClass>();
  r.add_class<SearchModelClass>();
  r.add_class<FilesClass>();
  r.add_function<kOpenaiEmbedding>();
  r.add_function<kOpenaiSpeech>();
  r.add_function<kOpenaiImage>();
  r.add_function<kOpenaiTranscription>();
  r.add_function<kOpenaiFiles>();
  r.add_function<kCohereEmbedding>();
  r.add_function<kCohereReranking>();
  r.add_function<kGoogleEmbedding>();
  r.add_function<kGoogleImage>();
  r.add_function<kGoogleVideo>();
  r.add_function<kTavilySearch>();
}

}  // namespace
}  // namespace drelvo::python

PyMODINIT_FUNC PyInit_drelvo(void) {
  using namespace drelvo::python;
  return guard([] {
    if (g_module != nullptr) {
      PyErr_SetString(PyExc_ImportError, "drelvo can be initialised only once per process");
      throw PythonError{};
    }
    PyRef module = PyRef::checked(PyModule_Create2(&kModule, PYTHON_ABI_VERSION));
    init_module_body(module.get());
    watch_interpreter_exit();
    g_module = PyRef::borrow(module.get()).release();
    return module;
  });
}
