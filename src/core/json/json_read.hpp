// Typed reading of the system's documents: one `read_json` overload per
// member type (text source) and one `from_json_value` overload (a value that
// was buffered first), plus the record reader driven by a field table, so a
// document's reader is a short table of its members.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json_reader.hpp"
#include "core/json/string_map.hpp"

namespace drelvo::core {

// How a found value is named in errors about a buffered value.
std::string found_of(const Json& v);

// A member that a record skipped because none of its fields has the name:
// its place ("timeout.total") and the field name nearest to it, if one is close.
struct SkippedMember {
  std::string place;
  std::string nearest;
};

// The reading of a document that Python hands in (call options, a
// configuration, a prompt), while alive on this thread: records take their
// object form only (unless `objects_only` is false, as for a prompt, whose
// messages may be arrays), and with `skipped`, each member that a record
// skips is noted there.
class CallerDocument {
 public:
  explicit CallerDocument(std::vector<SkippedMember>* skipped = nullptr, bool objects_only = true);
  ~CallerDocument();
  CallerDocument(const CallerDocument&) = delete;
  CallerDocument& operator=(const CallerDocument&) = delete;

  // The document being read on this thread, or null.
  static CallerDocument* current() noexcept { return current_; }
  // Whether records read now must be objects.
  static bool objects_only() noexcept { return current_ && current_->objects_only_; }

  void note_skipped(std::string_view key, std::string nearest);

  // The place of the value being read, kept while members and elements are entered.
  class Step {
   public:
    // With the document current on this thread, looked up once by the caller.
    Step(CallerDocument* doc, std::string_view key) : doc_(doc) {
      if (doc_) mark_ = doc_->push(key, false);
    }
    Step(std::size_t index) : doc_(current_) {
      if (doc_) mark_ = doc_->push(std::to_string(index), true);
    }
    ~Step() {
      if (doc_) doc_->place_.resize(mark_);
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    CallerDocument* doc_;
    std::size_t mark_ = 0;  // the place's length before this step
  };

 private:
  // Adds the step to the place; gives the place's length before it.
  std::size_t push(std::string_view step, bool index);

  static thread_local CallerDocument* current_;
  CallerDocument* outer_;
  std::vector<SkippedMember>* skipped_;
  bool objects_only_;
  std::string place_;
};

// Runs `read` for one member or element, so that an error leaving it names
// its place (JsonReadError::path). `doc`: the document current on this
// thread, when the caller has looked it up already.
template <class Read>
void at_member(CallerDocument* doc, std::string_view key, Read&& read) {
  const CallerDocument::Step step(doc, key);
  try {
    read();
  } catch (JsonReadError& e) {
    e.prepend_member(key);
    throw;
  }
}
template <class Read>
void at_member(std::string_view key, Read&& read) {
  at_member(CallerDocument::current(), key, std::forward<Read>(read));
}
template <class Read>
void at_index(std::size_t index, Read&& read) {
  const CallerDocument::Step step(index);
  try {
    read();
  } catch (JsonReadError& e) {
    e.prepend_index(index);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Plain members, from text

// Declared first so that each template finds the others whatever the nesting.
template <class T>
void read_json(JsonReader& r, std::optional<T>& out);
template <class T>
void read_json(JsonReader& r, std::vector<T>& out);
template <class V>
void read_json(JsonReader& r, StringMap<V>& out);
template <class T>
void from_json_value(const Json& v, std::optional<T>& out);
template <class T>
void from_json_value(const Json& v, std::vector<T>& out);
template <class V>
void from_json_value(const Json& v, StringMap<V>& out);

inline void read_json(JsonReader& r, std::string& out) { out.assign(r.read_string_view()); }
inline void read_json(JsonReader& r, bool& out) { out = r.read_bool(); }
inline void read_json(JsonReader& r, std::uint8_t& out) { out = static_cast<std::uint8_t>(r.read_unsigned(UINT8_MAX, "u8")); }
inline void read_json(JsonReader& r, std::uint16_t& out) { out = static_cast<std::uint16_t>(r.read_unsigned(UINT16_MAX, "u16")); }
inline void read_json(JsonReader& r, std::uint32_t& out) { out = static_cast<std::uint32_t>(r.read_unsigned(UINT32_MAX, "u32")); }
inline void read_json(JsonReader& r, std::uint64_t& out) { out = r.read_unsigned(UINT64_MAX, "u64"); }
inline void read_json(JsonReader& r, std::int64_t& out) { out = r.read_i64(); }
inline void read_json(JsonReader& r, double& out) { out = r.read_f64(); }
inline void read_json(JsonReader& r, Json& out) { out = r.read_value(); }

// A member that is absent or null holds nothing.
template <class T>
void read_json(JsonReader& r, std::optional<T>& out) {
  if (r.read_null_if_present()) {
    out.reset();
    return;
  }
  out.emplace();
  read_json(r, *out);
}

// Opens the array under the cursor, or fails naming what was found instead.
void open_list(JsonReader& r, std::string_view expected = "a sequence");
void open_map(JsonReader& r);

template <class T>
void read_json(JsonReader& r, std::vector<T>& out) {
  open_list(r);
  out.clear();
  bool first = true;
  while (r.next_element(first)) {
    out.emplace_back();
    at_index(out.size() - 1, [&] { read_json(r, out.back()); });
  }
  r.leave();
}

template <class V>
void read_json(JsonReader& r, StringMap<V>& out) {
  open_map(r);
  out.clear();
  typename StringMap<V>::Builder builder(out);
  JsonKeySet seen;
  bool first = true;
  while (r.next_key(first)) {
    const std::string_view name = r.read_key();
    r.check_key(seen, name);
    std::string key(name);
    r.expect_colon();
    V value{};
    at_member(key, [&] { read_json(r, value); });
    builder.put(std::move(key), std::move(value));
  }
  r.leave();
}

// ---------------------------------------------------------------------------
// Plain members, from a buffered value

void from_json_value(const Json& v, std::string& out);
void from_json_value(const Json& v, bool& out);
void from_json_value(const Json& v, std::uint8_t& out);
void from_json_value(const Json& v, std::uint16_t& out);
void from_json_value(const Json& v, std::uint32_t& out);
void from_json_value(const Json& v, std::uint64_t& out);
void from_json_value(const Json& v, std::int64_t& out);
void from_json_value(const Json& v, double& out);
inline void from_json_value(const Json& v, Json& out) { out = v; }

template <class T>
void from_json_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  out.emplace();
  from_json_value(v, *out);
}

template <class T>
void from_json_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) throw_invalid_type(found_of(v), "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    out.emplace_back();
    at_index(out.size() - 1, [&] { from_json_value(e, out.back()); });
  }
}

template <class V>
void from_json_value(const Json& v, StringMap<V>& out) {
  if (!v.is_object()) throw_invalid_type(found_of(v), "a map");
  out.clear();
  for (const auto& [k, e] : v.items()) {
    V value{};
    // Named in the capture: clang before 16 cannot capture a structured binding.
    at_member(k, [&, &e = e] { from_json_value(e, value); });
    out.insert_or_assign(k, std::move(value));
  }
}

// ---------------------------------------------------------------------------
// Records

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
  std::string_view plain = {};
};

// The record's expectation in the user's words.
std::string plain_record_expectation(const RecordInfo& info);

void read_record(JsonReader& r, void* out, const RecordInfo& info);
// The record's members as a buffered object (members may repeat) or array.
void record_from_members(std::span<const std::pair<std::string, Json>> members, void* out, const RecordInfo& info);
void record_from_value(const Json& v, void* out, const RecordInfo& info);
void record_from_array(const Json& array, void* out, const RecordInfo& info);
// The array form from buffered elements: a short list as for `read_record`,
// a long one fails with "invalid length {n}, expected {m} elements in sequence".
void record_from_array(std::span<const Json> elements, void* out, const RecordInfo& info);
std::string length_expectation(std::string_view expecting, std::size_t fields);

// ---------------------------------------------------------------------------
// Choices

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

// ---------------------------------------------------------------------------
// Entry points

// A document holding a list of strings.
std::vector<std::string> parse_string_list(std::string_view text);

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

// Reads a whole document with `read_json` for its type.
template <class T>
T read_document(std::string_view text) {
  return read_json_document(text, [](JsonReader& r) {
    T value{};
    read_json(r, value);
    return value;
  });
}

// The same for a service's answer or event: repeated keys are refused.
template <class T>
T read_service_record(std::string_view text) {
  return read_service_document(text, [](JsonReader& r) {
    T value{};
    read_json(r, value);
    return value;
  });
}

}  // namespace drelvo::core
