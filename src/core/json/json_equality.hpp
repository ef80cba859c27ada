// Structural equality of JSON values that keeps number kinds apart: an
// integer never equals a float (1 and 1.0 differ), unlike `Json::operator==`.
// Objects compare as sets of members, whatever their order.
#pragma once

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

bool json_values_eq(const Json& a, const Json& b);

}  // namespace drelvo::core
