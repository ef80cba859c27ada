#include "python/model_class.hpp"

#include "python/model_generation.hpp"
#include "python/model_streaming.hpp"
#include "python/model_tracing.hpp"

namespace drelvo::python {

PyMethodDef* ModelClass::methods() {
  return method_table<kTrace, kTraceAudited, kTraceAggregate, kTraceSessionChain, kTraceExportJsonl, kTraceClear,
                      kGenerateText, kGenerateObject, kConsumeStreamText, kStreamText, kGenerateTextAsOpenai,
                      kStreamTextAsOpenai>();
}

PyRef new_model(core::LanguageModelPtr model, std::shared_ptr<core::TraceStore> trace_store) {
  return HeapType<ModelClass>::create(ModelContents{std::move(model), std::move(trace_store)});
}

}  // namespace drelvo::python
