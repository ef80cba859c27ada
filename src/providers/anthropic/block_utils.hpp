// Small JSON helpers for building and reading Messages content blocks:
// member copies that default to null, the cache-control and stop-reason
// members, and the stripping of null members before tools are sent.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"

namespace drelvo::providers::anthropic {

// A copy of the member `name`, or null when `value` is no object or lacks it.
core::Json json_member_or_null(const core::Json& value, std::string_view name);

// Sets "stop_reason" on `block` from the source's non-null "stopReason".
core::Json copy_stop_reason(const core::Json& source, core::Json block);

// Sets "cache_control" on `block` when a value is given.
core::Json with_cache_control(core::Json block, const std::optional<core::Json>& cache_control);

// The member "content" (whatever it holds), or an empty array without one.
core::Json content_or_empty_array(const core::Json& value);

// Removes, at every depth, the object members whose value is null.
void strip_null_members(core::Json& value);

}  // namespace drelvo::providers::anthropic
