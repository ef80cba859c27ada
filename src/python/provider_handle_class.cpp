#include "python/provider_handle_class.hpp"

#include <exception>
#include <string>
#include <vector>

#include "providers/catalogue/catalogue.hpp"
#include "providers/registry/registry.hpp"
#include "python/model_class.hpp"
#include "python/model_factories.hpp"
#include "python/runtime_bridge.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

PyRef create_provider(Call& call) {
  const std::string name = call.str(0);
  const std::optional<std::string> api_key = call.optional_str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  const std::optional<std::string> config_json = call.optional_str(3);
  const auto options = provider_options_of(config_json, base_url);
  auto provider = providers::registry::create_registry_provider(name, api_key, options ? &*options : nullptr);
  return HeapType<ProviderHandleClass>::create(ProviderHandleContents{std::move(provider)});
}

PyRef model(ProviderHandleContents& self, Call& call) { return new_model(self.provider->model(call.str(0))); }

asio::awaitable<std::string> list_models_json(std::shared_ptr<const providers::ModelProvider> provider) {
  const std::vector<providers::catalogue::RuntimeModel> models = co_await provider->list_models();
  try {
    co_return providers::catalogue::serialize_runtime_models(models);
  } catch (const std::exception& e) {
    throw CoreError::json_parse(std::string("serialize list_models: ") + e.what());
  }
}

PyRef list_models(ProviderHandleContents& self, Call&) {
  return py_str(run_on_calling_thread(list_models_json(self.provider)));
}

constexpr MethodDef<ProviderHandleClass> kListModels{
    "list_models",
    "list_models($self)\n--\n\n"
    "Ask the service which models it offers (its `/models` list). Returns a\n"
    "JSON array.",
    list_models};

constexpr MethodDef<ProviderHandleClass> kModel{"model",
                                                "model($self, model_id)\n--\n\n"
                                                "A model of this service with the given id.",
                                                model};

}  // namespace

PyMethodDef* ProviderHandleClass::methods() { return method_table<kListModels, kModel>(); }

constexpr FunctionDef kCreateProvider{
    "create_provider",
    "create_provider(name, api_key=None, base_url=None, config_json=None)\n--\n\n"
    "A handle on a service of the registry, not bound to one model: its\n"
    "`list_models()` asks the service which models it offers, and `model()`\n"
    "makes a model from one of their ids. Arguments as for `provider`.",
    create_provider};

}  // namespace drelvo::python
