/*
 * Turns a single-key choice into the index of its kind and access to its content. In the text
 * route the caller reads the content between the open and close calls; the buffered route hands
 * back both at once.
 */
#include "core/json/keyed_choice.hpp"

namespace drelvo::core {

namespace {

std::size_t kind_index(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  throw_unknown_variant(name, names.data(), names.size());
}

}  // namespace

std::size_t open_keyed_choice(JsonReader& r, std::span<const std::string_view> names, std::string_view content_kind) {
  const auto open = r.open_variant(names.data(), names.size());
  if (!open.in_object) throw_invalid_type("unit variant", content_kind);
  return open.index;
}

void close_keyed_choice(JsonReader& r) { r.close_variant(); }

std::pair<std::size_t, const Json*> keyed_choice_from_value(const Json& v, std::span<const std::string_view> names,
                                                            std::string_view content_kind) {
  if (v.is_string()) {
    // Called only for its throw: an unknown name has to fail here, before the next line reports a
    // known one.
    kind_index(v.get_ref<const std::string&>(), names);
    throw_invalid_type("unit variant", content_kind);
  }
  if (!v.is_object()) throw_invalid_type(found_of(v), "string or map");
  if (v.size() != 1) throw_invalid_value("map", "map with a single key");
  const auto item = v.items().begin();
  // The pointer refers into `v`, so `v` must outlive its use.
  return {kind_index(item.key(), names), &item.value()};
}

}  // namespace drelvo::core
