// Choices: values of one of several kinds, told apart by a tag member
// ("type": "text"), by a name (name-only enumerations), or by what the
// members are, which readers see all of before they choose.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/record_read.hpp"

namespace drelvo::core {

// A choice tagged by a member inside its object ("type": "text"), or by the
// first element of its array form. The tag may stand anywhere among the
// members; the other members make up the kind's record.
struct TagInfo {
  std::string_view key;                     // "type"
  std::span<const std::string_view> names;  // the tags in kind order
  std::string_view expecting;               // "internally tagged enum ContentPart"
};

// What a tagged choice read from text holds: its kind and, buffered in
// document order, the other members (object form) or elements (array form).
struct TaggedBody {
  std::size_t kind = 0;
  bool array_form = false;
  std::vector<std::pair<std::string, Json>> members;
  std::vector<Json> elements;
};

// The members of the object under the cursor, in document order, repeated
// keys kept, for readers that must see every member before choosing a form.
std::vector<std::pair<std::string, Json>> read_members(JsonReader& r);
// The same, keeping only the members named in `keep`; the others are checked
// and skipped, at any depth.
std::vector<std::pair<std::string, Json>> read_members(JsonReader& r, std::span<const std::string_view> keep);

// A service's answer or event that must be an object, holding only the
// members named in `keep` (the others are skipped however deep they nest);
// repeated keys are refused.
Json parse_service_object(std::string_view text, std::span<const std::string_view> keep);

// Reads the whole choice. The tag is checked where it stands ("unknown
// variant", "duplicate field"); a tag that is not a string fails expecting
// "variant identifier"; a missing one fails with "missing field" once the
// object or the empty array has been read.
TaggedBody read_tagged(JsonReader& r, const TagInfo& info);
// Reads the kind's record from the buffered body.
void record_from_tagged(const TaggedBody& body, void* out, const RecordInfo& info);

// The same for an already buffered value. Besides the tag names, a
// non-negative integer selects a kind by its index.
std::size_t tag_from_value(const Json& v, const TagInfo& info);
void record_from_tagged_value(const Json& v, void* out, const RecordInfo& info);

// A name-only enumeration from a buffered value: a string naming a variant,
// or an object whose single member names it with null.
std::size_t unit_enum_from_value(const Json& v, std::span<const std::string_view> names);

// A choice held as a std::variant, set to the default value of kind `index`
// so that the kind's record can be read into it.
template <class Variant>
void emplace_kind(Variant& v, std::size_t index) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (v.template emplace<I>(), true) : false) || ...);
  }(std::make_index_sequence<std::variant_size_v<Variant>>{});
}
// The address of the kind that a choice holds, for `record_from_*`.
template <class Variant>
void* kind_storage(Variant& v) {
  return std::visit([](auto& k) -> void* { return &k; }, v);
}

}  // namespace drelvo::core
