// Fetching the community model catalogue: one GET of the published document
// (or another source), read into a Catalogue.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "providers/catalogue/catalogue.hpp"

namespace drelvo::providers::catalogue {

// The published catalogue document of the Kavrin project.
inline constexpr const char* kDefaultCatalogueSource =
    "https://raw.githubusercontent.com/kavrin/kavrin/main/dist/all.json";

// A source that fails the URL check is refused (InvalidArgument, naming
// `source_url`). Other failures are API-call errors (retryable when nothing
// answered, on 429 and on 5xx) and JSON-parse errors, each message starting
// "get_model_specs: ".
boost::asio::awaitable<Catalogue> fetch_model_catalogue(std::string source);

}  // namespace drelvo::providers::catalogue
