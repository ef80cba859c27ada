#include "python/model_class.hpp"

#include "python/model_generation.hpp"
#include "python/model_streaming.hpp"

namespace drelvo::python {

PyMethodDef* ModelClass::methods() {
  return method_table<kGenerateText, kGenerateObject, kConsumeStreamText, kStreamText, kGenerateTextAsOpenai,
                      kStreamTextAsOpenai>();
}

PyRef new_model(core::LanguageModelPtr model) { return HeapType<ModelClass>::create(ModelContents{std::move(model)}); }

}  // namespace drelvo::python
