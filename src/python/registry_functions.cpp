/*
 * Two module functions: one hands a JSON text to the provider registry within the call, the other
 * runs a coroutine that fetches the model catalogue and returns it as text. Failures leave both as
 * C++ exceptions.
 */
#include "python/registry_functions.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/model/core_error.hpp"
#include "providers/catalogue/catalogue.hpp"
#include "providers/catalogue/catalogue_fetch.hpp"
#include "providers/registry/external_providers.hpp"
#include "python/runtime_bridge.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

// Writing happens on the worker thread too.
asio::awaitable<std::string> model_specs_json(std::string source) {
  const providers::catalogue::Catalogue catalogue =
      co_await providers::catalogue::fetch_model_catalogue(std::move(source));
  // The fetch stands outside this block, so its errors keep their own kind and text; only a
  // failure to write the catalogue gets the prefix.
  try {
    co_return providers::catalogue::serialize_catalogue(catalogue);
  } catch (const std::exception& e) {
    throw CoreError::json_parse(std::string("serialize catalogue: ") + e.what());
  }
}

PyRef get_model_specs(Call& call) {
  // The argument becomes a C++ string before the coroutine starts, because the interpreter lock is
  // given up while the coroutine runs.
  std::string source = call.optional_str(0).value_or(providers::catalogue::kDefaultCatalogueSource);
  // No interrupt callback is passed, so Ctrl-C on the main thread cancels the fetch itself.
  return py_str(run_on_calling_thread(model_specs_json(std::move(source))));
}

PyRef register_providers(Call& call) {
  // Called for its effect alone; an exception from it leaves before None is returned.
  providers::registry::parse_external_providers_config(call.str(0));
  return py_none();
}

}  // namespace

// The header's `extern` declaration gives this constant external linkage; `constexpr` alone would
// keep it private to this file.
constexpr FunctionDef kRegisterProviders{
    "register_providers",
    "register_providers(config_json)\n--\n\n"
    "Add OpenAI-compatible services to the registry, or replace built-in ones of\n"
    "the same name, for `provider` and `create_provider` to use.\n"
    "\n"
    "`config_json`: {\"providers\": [{\"name\": \"...\", \"base_url\": \"...\", ...}]}.\n"
    "Raises a DrelvoError subclass when the text is not valid JSON or an entry\n"
    "is unusable.",
    register_providers};

constexpr FunctionDef kGetModelSpecs{
    "get_model_specs",
    "get_model_specs(source_url=None)\n--\n\n"
    "Fetch the public model catalogue (limits, prices, capabilities) and\n"
    "return it as JSON text. `source_url` replaces the catalogue's default\n"
    "address.",
    get_model_specs};

}  // namespace drelvo::python
