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

PyRef list_models(ProviderHandleContents& self, Call&) { return py_str(run_here(list_models_json(self.provider))); }

constexpr MethodDef<ProviderHandleClass> kListModels{
    "list_models",
    "list_models($self)\n--\n\n"
    "List models available on this provider (runtime discovery + kavrin spec).\n"
    "Returns a JSON array of RuntimeModel.",
    list_models};

constexpr MethodDef<ProviderHandleClass> kModel{"model",
                                                "model($self, model_id)\n--\n\n"
                                                "Build a language model from a discovered model id.",
                                                model};

}  // namespace

PyMethodDef* ProviderHandleClass::methods() { return method_table<kListModels, kModel>(); }

constexpr FunctionDef kCreateProvider{
    "create_provider",
    "create_provider(name, api_key=None, base_url=None, config_json=None)\n--\n\n"
    "Create a **provider handle** (RFC-0027) for a registry-backed provider.\n"
    "\n"
    "Unlike `provider()` (which binds to a single model_id), this returns a\n"
    "`ProviderHandle` that supports `list_models()` and `model()`.",
    create_provider};

}  // namespace drelvo::python
