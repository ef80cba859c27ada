/*
 * Reads and edits single members of JSON content blocks. The readers accept a value of any type
 * and fall back to null or an empty array, while the setters take a block by value and return it,
 * so that calls can be nested.
 */
#include "providers/anthropic/block_utils.hpp"

#include <nlohmann/json.hpp>

namespace drelvo::providers::anthropic {

using core::Json;

Json json_member_or_null(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? Json() : *it;
}

Json copy_stop_reason(const Json& source, Json block) {
  if (!source.is_object()) return block;
  const auto it = source.find("stopReason");
  if (it != source.end() && !it->is_null()) block["stop_reason"] = *it;
  return block;
}

Json with_cache_control(Json block, const std::optional<Json>& cache_control) {
  if (cache_control) block["cache_control"] = *cache_control;
  return block;
}

Json content_or_empty_array(const Json& value) {
  if (value.is_object()) {
    const auto it = value.find("content");
    if (it != value.end()) return *it;
  }
  return Json::array();
}

void strip_null_members(Json& value) {
  if (value.is_array()) {
    for (Json& e : value) strip_null_members(e);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (it->is_null()) {
      // erase returns the next member, so the iterator is not advanced again. Nulls inside arrays
      // stay, and emptied objects remain: {"a":null,"b":{"c":null}} becomes {"b":{}}.
      it = value.erase(it);
    } else {
      strip_null_members(*it);
      ++it;
    }
  }
}

}  // namespace drelvo::providers::anthropic
