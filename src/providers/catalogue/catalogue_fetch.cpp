#include "providers/catalogue/catalogue_fetch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"
#include "providers/catalogue/catalogue_reader.hpp"
#include "transport/single_fetch.hpp"
#include "transport/url.hpp"
#include "transport/url_check.hpp"

namespace drelvo::providers::catalogue {
namespace {

using core::CoreError;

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
    case Stage::Send: throw fetch_error("get_model_specs: fetch " + transport::url_for_log(source) + ": " + f.failure);
    case Stage::Read: throw fetch_error("get_model_specs: read body: " + f.failure);
    case Stage::Done: break;
  }
  if (f.status < 200 || f.status > 299) {
    std::optional<std::string> body;
    if (!f.body.empty()) body = core::utf8_lossy(f.body);
    throw fetch_error("get_model_specs: fetch " + transport::url_for_log(source), f.status, std::move(body));
  }
  try {
    return core::parse_json_value(f.body);
  } catch (const core::JsonReadError& e) {
    throw CoreError::json_parse("get_model_specs: invalid source JSON: " + e.display());
  }
}

}  // namespace

boost::asio::awaitable<Catalogue> fetch_model_catalogue(std::string source) {
  transport::check_url(source, "source_url", transport::UrlUse::Http);
  transport::FetchOutcome fetched = co_await transport::fetch_once(source, kCatalogueTimeoutMs);
  co_return read_model_catalogue(fetched_document(source, std::move(fetched)));
}

}  // namespace drelvo::providers::catalogue
