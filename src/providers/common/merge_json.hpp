// Merges a JSON patch into a value in place: objects member by member, a
// null member removing the key, anything else replacing the target.
#pragma once

#include "core/json/json_fwd.hpp"

namespace drelvo::providers::common {

// When either side is not an object the target becomes a copy of the patch.
// A removed key's place is taken by the target's last member.
void merge_json(core::Json& target, const core::Json& patch);

}  // namespace drelvo::providers::common
