#include "python/registry_functions.hpp"

#include <exception>
#include <string>

#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"
#include "providers/catalogue/catalogue.hpp"
#include "providers/catalogue/catalogue_reader.hpp"
#include "providers/registry/external_providers.hpp"
#include "python/runtime_bridge.hpp"
#include "transport/single_fetch.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

// The published catalogue document of the Kavrin project.
constexpr const char* kDefaultCatalogueSource = "https://raw.githubusercontent.com/kavrin/kavrin/main/dist/all.json";
constexpr std::uint64_t kCatalogueTimeoutMs = 60'000;

CoreError fetch_error(std::string message, std::optional<std::uint16_t> status = std::nullopt,
                      std::optional<std::string> body = std::nullopt) {
  core::ApiCallError e;
  e.message = std::move(message);
  e.status_code = status;
  e.response_body = std::move(body);
  e.is_retryable = !status || *status == 429 || *status >= 500;
  return CoreError::api_call(std::move(e));
}

core::Json fetched_document(const std::string& source, transport::FetchOutcome f) {
  using Stage = transport::FetchOutcome::Stage;
  switch (f.stage) {
    case Stage::Build: throw fetch_error("get_model_specs: build client: " + f.failure);
    case Stage::Send: throw fetch_error("get_model_specs: fetch " + source + ": " + f.failure);
    case Stage::Read: throw fetch_error("get_model_specs: read body: " + f.failure);
    case Stage::Done: break;
  }
  if (f.status < 200 || f.status > 299) {
    std::optional<std::string> body;
    if (!f.body.empty()) body = core::utf8_lossy(f.body);
    throw fetch_error("get_model_specs: fetch " + source, f.status, std::move(body));
  }
  try {
    return core::parse_json_value(f.body);
  } catch (const core::JsonReadError& e) {
    throw CoreError::json_parse("get_model_specs: invalid source JSON: " + e.display());
  }
}

asio::awaitable<std::string> model_specs_json(std::string source) {
  transport::FetchOutcome fetched = co_await transport::fetch_once(source, kCatalogueTimeoutMs);
  const providers::catalogue::Catalogue catalogue =
      providers::catalogue::read_model_catalogue(fetched_document(source, std::move(fetched)));
  try {
    co_return providers::catalogue::serialize_catalogue(catalogue);
  } catch (const std::exception& e) {
    throw CoreError::json_parse(std::string("serialize catalogue: ") + e.what());
  }
}

PyRef get_model_specs(Call& call) {
  std::string source = call.optional_str(0).value_or(kDefaultCatalogueSource);
  return py_str(run_blocking(model_specs_json(std::move(source))));
}

PyRef register_providers(Call& call) {
  providers::registry::parse_external_providers_config(call.str(0));
  return py_none();
}

}  // namespace

constexpr FunctionDef kRegisterProviders{
    "register_providers",
    "register_providers(config_json)\n--\n\n"
    "Register external OpenAI-compatible providers from a JSON config string\n"
    "(RFC-0020). Entries override same-named built-ins or add new ones.\n"
    "\n"
    "`config_json` shape: `{ \"providers\": [ { \"name\": \"...\", \"base_url\": \"...\", ... } ] }`.\n"
    "Raises `DrelvoError` on invalid JSON or validation failure.",
    register_providers};

constexpr FunctionDef kGetModelSpecs{
    "get_model_specs",
    "get_model_specs(source_url=None)\n--\n\n"
    "Fetch the community model catalogue (RFC-0027) and return it as a JSON\n"
    "string (serialized `Catalogue`). `source_url` defaults to the kavrin\n"
    "`dist/all.json`.",
    get_model_specs};

}  // namespace drelvo::python
