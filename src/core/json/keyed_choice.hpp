// Choices written as an object whose single key names the kind and whose
// value is the kind's content, such as {"Url":{"url":"..."}}: read from text
// or from a buffered value. Name-only choices use `read_unit_enum` instead.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json/json_read.hpp"

namespace drelvo::core {

// Opens `{"Name":` and gives the index of Name in `names`, with the cursor on
// the content. A bare string never carries content: a known name fails as a
// "unit variant" where `content_kind` ("struct variant", "newtype variant")
// was expected, an unknown one as an unknown variant.
std::size_t open_keyed_choice(JsonReader& r, std::span<const std::string_view> names, std::string_view content_kind);
// After the content: the object must close, a second key is refused.
void close_keyed_choice(JsonReader& r);

// The same rules over a buffered value: the kind's index and its content.
std::pair<std::size_t, const Json*> keyed_choice_from_value(const Json& v, std::span<const std::string_view> names,
                                                            std::string_view content_kind);

// A choice whose kinds are records, held as a std::variant whose alternatives
// stand in the order of `names` and `kinds`.
struct RecordChoiceInfo {
  std::span<const std::string_view> names;
  std::span<const RecordInfo> kinds;
};

template <class... K>
void read_record_choice(JsonReader& r, std::variant<K...>& out, const RecordChoiceInfo& info) {
  const std::size_t i = open_keyed_choice(r, info.names, "struct variant");
  emplace_kind(out, i);
  read_record(r, kind_storage(out), info.kinds[i]);
  close_keyed_choice(r);
}

template <class... K>
void record_choice_from_value(const Json& v, std::variant<K...>& out, const RecordChoiceInfo& info) {
  const auto [i, content] = keyed_choice_from_value(v, info.names, "struct variant");
  emplace_kind(out, i);
  record_from_value(*content, kind_storage(out), info.kinds[i]);
}

}  // namespace drelvo::core
