// Records: a type's members read through a table of its fields, from text or
// from a buffered value, by one walk over the table with one set of member
// errors ("missing field", "duplicate field", "unknown field"). A record
// takes its object form, or (outside the documents Python hands in) the
// array form that lists its members in order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/member_read.hpp"

namespace drelvo::core {

enum class Missing : std::uint8_t {
  Required,  // absent fails with "missing field"
  Optional,  // absent leaves it empty; the array form still needs its element
  Default,   // absent takes the default, also at the end of a short array
};

struct FieldInfo {
  std::string_view key;
  Missing missing;
  void (*read)(JsonReader&, void*);
  void (*from_value)(const Json&, void*);
  void (*fill_default)(void*);
  std::string_view alias = {};  // a second key that names the same member
};

// A record type: "struct Name" (or "struct variant Enum::Kind") and its
// members in declaration order. A record that refuses unknown members fails
// on one with "unknown field `x`, expected one of ..." (the configuration
// documents, where a misspelt member would otherwise be dropped unseen).
struct RecordInfo {
  std::string_view expecting;
  std::span<const FieldInfo> fields;
  bool refuse_unknown = false;
  // What the record is in a Python user's words; by default "an object with
  // members `a`, `b`" (or {"Kind": {"a": ...}} for a kind of a choice).
  std::string_view in_user_words = {};
};

// The record's expectation in the user's words.
std::string user_expectation(const RecordInfo& info);

void read_record(JsonReader& r, void* out, const RecordInfo& info);
// The record's members as a buffered object (members may repeat) or array.
void record_from_members(std::span<const std::pair<std::string, Json>> members, void* out, const RecordInfo& info);
void record_from_value(const Json& v, void* out, const RecordInfo& info);
// The object form from a buffered value whose member `tag` names a kind of a
// choice: the tag is no field, and is skipped without a note.
void record_from_value_except(const Json& v, void* out, const RecordInfo& info, std::string_view tag);
void record_from_array(const Json& array, void* out, const RecordInfo& info);
// The array form from buffered elements: a short list as for `read_record`,
// a long one fails with "invalid length {n}, expected {m} elements in sequence".
void record_from_array(std::span<const Json> elements, void* out, const RecordInfo& info);
std::string length_expectation(std::string_view expecting, std::size_t fields);

// ---------------------------------------------------------------------------
// Field tables

namespace detail {
template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};
}  // namespace detail

template <auto Member>
constexpr FieldInfo field(std::string_view key, Missing missing) {
  using C = typename detail::MemberOf<decltype(Member)>::Class;
  return FieldInfo{
      key, missing, [](JsonReader& r, void* o) { read_json(r, static_cast<C*>(o)->*Member); },
      [](const Json& v, void* o) { from_json_value(v, static_cast<C*>(o)->*Member); }, nullptr};
}

// A required member (not std::optional).
template <auto Member>
constexpr FieldInfo required(std::string_view key) {
  return field<Member>(key, Missing::Required);
}
// An optional member (std::optional): null and absence leave it empty.
template <auto Member>
constexpr FieldInfo optional(std::string_view key) {
  return field<Member>(key, Missing::Optional);
}
// A member with a default, which also lets a short array form end before it.
template <auto Member>
constexpr FieldInfo defaulted(std::string_view key, void (*fill)(void*)) {
  FieldInfo f = field<Member>(key, Missing::Default);
  f.fill_default = fill;
  return f;
}
template <auto Member>
constexpr FieldInfo defaulted(std::string_view key) {
  using C = typename detail::MemberOf<decltype(Member)>::Class;
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  return defaulted<Member>(key, [](void* o) { static_cast<C*>(o)->*Member = M{}; });
}

// A member whose absence and null both give its default, `M{Default...}`.
template <auto Member, auto... Default>
constexpr FieldInfo defaulted_or_null(std::string_view key) {
  using C = typename detail::MemberOf<decltype(Member)>::Class;
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  return FieldInfo{key, Missing::Default,
                   [](JsonReader& r, void* o) {
                     auto& member = static_cast<C*>(o)->*Member;
                     if (r.read_null_if_present()) {
                       member = M{Default...};
                     } else {
                       read_json(r, member);
                     }
                   },
                   [](const Json& v, void* o) {
                     auto& member = static_cast<C*>(o)->*Member;
                     if (v.is_null()) {
                       member = M{Default...};
                     } else {
                       from_json_value(v, member);
                     }
                   },
                   [](void* o) { static_cast<C*>(o)->*Member = M{Default...}; }};
}

// A member that a second key also names (both count as the same member).
constexpr FieldInfo aliased(FieldInfo f, std::string_view alias) {
  f.alias = alias;
  return f;
}

}  // namespace drelvo::core
