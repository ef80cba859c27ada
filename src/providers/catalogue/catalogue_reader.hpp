// Reads the community model catalogue document ("all.json") into a
// Catalogue. The reading is lenient: anything missing or mistyped becomes an
// absent or default value; only a missing "providers" object fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"
#include "providers/catalogue/catalogue.hpp"

namespace drelvo::providers::catalogue {

// Throws CoreError (JSON parse) when the document has no "providers" object.
Catalogue read_model_catalogue(const core::Json& document);

// The service id under which a catalogue provider's models are filed.
std::string normalize_catalogue_provider_id(std::string_view id);

// Nothing when the value is not a string; unknown names give Other.
std::optional<Modality> parse_modality(const core::Json& value);

}  // namespace drelvo::providers::catalogue
