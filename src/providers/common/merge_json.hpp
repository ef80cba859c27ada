// JSON Merge Patch (RFC 7396): a patch merged into a value in place, at
// every depth, and two patches made one.
#pragma once

#include "core/json/json_fwd.hpp"

namespace drelvo::providers::common {

// An object patch merges member by member into the target, which becomes {}
// first when it is no object; a null member removes the key; any other
// patch replaces the target. A removed key's place is taken by the target's
// last member.
void merge_json(core::Json& target, const core::Json& patch);

// One patch doing what `first` and then `second` do, its nulls kept so
// that they still remove members of the value patched. Where `first` sets a
// member to no object and `second` merges an object into it, the result
// merges that object into the value's own member instead (no single patch
// can replace a member with an object).
core::Json compose_merge_patches(const core::Json& first, const core::Json& second);

}  // namespace drelvo::providers::common
