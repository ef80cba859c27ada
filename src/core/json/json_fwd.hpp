// The one JSON value type of the system, forward-declared so that headers
// which only mention it do not pull in the whole nlohmann header.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace drelvo::core {
using Json = nlohmann::ordered_json;
}  // namespace drelvo::core
