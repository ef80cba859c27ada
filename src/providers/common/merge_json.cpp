#include "providers/common/merge_json.hpp"

#include <nlohmann/json.hpp>

namespace drelvo::providers::common {

using core::Json;

namespace {

// Removes `key`, moving the last member into its place.
void swap_remove(Json& object, const std::string& key) {
  auto& members = object.get_ref<Json::object_t&>();
  const auto it = members.find(key);
  if (it == members.end()) return;
  const auto index = static_cast<std::size_t>(it - members.begin());
  const std::size_t last = members.size() - 1;
  if (index == last) {
    members.erase(it);
    return;
  }
  Json rebuilt = Json::object();
  auto& out = rebuilt.get_ref<Json::object_t&>();
  for (std::size_t i = 0; i < last; ++i) {
    auto& source = *(members.begin() + static_cast<std::ptrdiff_t>(i == index ? last : i));
    out.emplace(source.first, std::move(source.second));
  }
  object = std::move(rebuilt);
}

}  // namespace

void merge_json(Json& target, const Json& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  if (!target.is_object()) target = Json::object();
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      swap_remove(target, key);
      continue;
    }
    merge_json(target[key], value);
  }
}

Json compose_merge_patches(const Json& first, const Json& second) {
  if (!first.is_object() || !second.is_object()) return second;
  Json out = first;
  for (const auto& [key, value] : second.items()) {
    const auto it = first.find(key);
    out[key] = value.is_object() && it != first.end() && it->is_object() ? compose_merge_patches(*it, value) : value;
  }
  return out;
}

}  // namespace drelvo::providers::common
