// Lookups in JSON values that several services' conversions share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::providers::common {

// The member `key` of `value`, or null when `value` is no object or lacks it.
const core::Json* json_member(const core::Json& value, std::string_view key);

// `key` as one token of a JSON pointer ("~" and "/" escaped), so that a
// place in a schema can be named as "#/properties/a~1b".
std::string json_pointer_token(std::string_view key);

// A copy of the first tool definition whose "function"."name" is the string `name`.
std::optional<core::Json> find_tool_by_function_name(std::span<const core::Json> tools, std::string_view name);

// `given` when present, else the value's string member "id".
std::optional<std::string> string_or_json_id(const std::optional<std::string>& given, const core::Json& value);

// The "text" of a {"type": "text", "text": ...} block.
std::optional<std::string> text_block_text(const core::Json& value);

}  // namespace drelvo::providers::common
