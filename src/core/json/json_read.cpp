/*
 * Reads JSON into scalars, records and choices, either straight from the reader's text or from
 * values already buffered, and words the errors for what does not fit. Both routes use the same
 * field tables: a member is looked up by name, marked in a bit set and read by its field's own
 * function, and the unmarked fields are settled at the end. A tagged choice takes two steps, first
 * the kind, then that kind's record from the buffered rest. The caller's document, current per
 * thread, collects notes on skipped members and can rule out array forms.
 */
#include "core/json/json_read.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace drelvo::core {

// Words the "found" side of a type error. Scalars are given with their value, while arrays and
// objects are named by kind only, so that a large value does not end up in the message.
std::string found_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return found_integer(v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return found_signed(v.get<std::int64_t>());
    case Json::value_t::number_float:
      return found_float(v.get<double>());
    case Json::value_t::string:
      return found_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

// Each successful call must be matched by `leave` once the elements have been read. The end of the
// text is told apart from a wrong type, because nothing was found there that could be named.
void open_list(JsonReader& r, std::string_view expected) {
  const int c = r.peek_ws();
  if (c == '[') return r.enter();
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(expected);
}

void open_map(JsonReader& r) {
  const int c = r.peek_ws();
  if (c == '{') return r.enter();
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type("a map");
}

// ---------------------------------------------------------------------------

void from_json_value(const Json& v, std::string& out) {
  if (!v.is_string()) throw_invalid_type(found_of(v), "a string");
  out = v.get_ref<const std::string&>();
}

void from_json_value(const Json& v, bool& out) {
  if (!v.is_boolean()) throw_invalid_type(found_of(v), "a boolean");
  out = v.get<bool>();
}

namespace {

// A number of the right kind but out of range is an invalid value, anything else an invalid type.
// For "u8", 300 and -1 fail as values, while 1.0 fails as a type because floats are not converted.
std::uint64_t unsigned_from_value(const Json& v, std::uint64_t max, std::string_view name) {
  // This test has to come first: `is_number_integer` is true for unsigned values as well, and one
  // above INT64_MAX would come out negative if read as signed.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) throw_invalid_value(found_integer(u), name);
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // The sign is checked before the cast below, which would turn -1 into the largest unsigned
    // value.
    if (i < 0) throw_invalid_value(found_signed(i), name);
    if (static_cast<std::uint64_t>(i) > max) throw_invalid_value(found_signed(i), name);
    return static_cast<std::uint64_t>(i);
  }
  throw_invalid_type(found_of(v), name);
}

}  // namespace

void from_json_value(const Json& v, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(unsigned_from_value(v, UINT8_MAX, "u8"));
}
void from_json_value(const Json& v, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(unsigned_from_value(v, UINT16_MAX, "u16"));
}
void from_json_value(const Json& v, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(unsigned_from_value(v, UINT32_MAX, "u32"));
}
void from_json_value(const Json& v, std::uint64_t& out) { out = unsigned_from_value(v, UINT64_MAX, "u64"); }

void from_json_value(const Json& v, std::int64_t& out) {
  // Values stored as unsigned are kept out of this branch because they may exceed the signed
  // range; the next branch checks them.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775807 still fits, 9223372036854775808 is refused.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw_invalid_value(found_integer(u), "i64");
    out = static_cast<std::int64_t>(u);
    return;
  }
  throw_invalid_type(found_of(v), "i64");
}

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
void from_json_value(const Json& v, double& out) {
  if (!v.is_number()) throw_invalid_type(found_of(v), "f64");
  out = v.get<double>();
}

// ---------------------------------------------------------------------------
// The caller's documents

thread_local CallerDocument* CallerDocument::current_ = nullptr;

// Makes this document the thread's current one and remembers the one it replaces. Documents can
// therefore nest, but must be destroyed on the same thread and in reverse order of construction. A
// null `skipped` means that no notes are kept.
CallerDocument::CallerDocument(std::vector<SkippedMember>* skipped, bool objects_only)
    : outer_(current_), skipped_(skipped), objects_only_(objects_only) {
  current_ = this;
}

CallerDocument::~CallerDocument() { current_ = outer_; }

// Appends one step to the place and returns the length from before, to which the place can be cut
// back when the step is left. Pushing "messages", index "0" and "text" gives `messages[0].text`.
std::size_t CallerDocument::push(std::string_view step, bool index) {
  const std::size_t mark = place_.size();
  if (index) {
    place_ += '[';
    place_ += step;
    place_ += ']';
  } else {
    // The dot separates steps, so the first one at the top of the document goes without.
    if (!place_.empty()) place_ += '.';
    place_ += step;
  }
  return mark;
}

void CallerDocument::note_skipped(std::string_view key, std::string nearest) {
  if (!skipped_) return;
  // The place is copied because the skipped key is not a step being read: `place_` must stay as it
  // is for the members that follow.
  std::string place = place_;
  if (!place.empty()) place += '.';
  place += key;
  skipped_->push_back({std::move(place), std::move(nearest)});
}

namespace {

// Lower case without '_' and '-', so that maxOutputTokens meets max_output_tokens.
std::string folded(std::string_view s) {
  // Only ASCII letters change case; the bytes of other characters pass through unchanged.
  std::string out;
  for (char c : s) {
    if (c == '_' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Edits between the two names, a swap of neighbouring letters counting as
// one ("nmae" is one edit from "name").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the distance table are enough: `row` is being filled, `above` belongs to one
  // letter of `a` fewer, and `before` to two fewer, which the swap of neighbours looks back to.
  std::vector<std::size_t> before(b.size() + 1), above(b.size() + 1), row(b.size() + 1);
  // From an empty `a`, the first j letters of `b` take j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The two swaps move each row back by one and leave the oldest in `row`, where it is
    // overwritten. Their order matters: the other way round, `before` would receive the row just
    // finished.
    before.swap(above);
    above.swap(row);
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "nmae" and "name", at i = 3 and j = 3 the letters "ma" and "am" cross, so the cost is
      // `before[1]` + 1 = 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
  }
  return row[b.size()];
}

// The field name the caller most likely meant by `key`, or "" when none is
// close: the same name in another case or spelling of its words, or one at
// most about a third of its letters away.
std::string nearest_field(std::string_view key, std::span<const FieldInfo> fields) {
  // Both sides are folded before they are compared, but the answer is the table's own spelling.
  // Aliases are not suggested.
  const std::string k = folded(key);
  std::string best;
  std::size_t best_distance = SIZE_MAX;
  for (const FieldInfo& f : fields) {
    const std::string name = folded(f.key);
    const std::size_t d = edit_distance(k, name);
    const std::size_t longer = std::max(k.size(), name.size());
    // The distance may be at most two fifths of the longer name: 1 for four letters, 2 for five,
    // and none for two. On a tie the field that comes first in the table stays.
    if (d * 5 > longer * 2 || d >= best_distance) continue;
    best_distance = d;
    best = std::string(f.key);
  }
  return best;
}

// In a caller's document, an array where a record stands (at the cursor) is
// refused once the text is known to be JSON; the error points at the "[".
[[noreturn]] void refuse_array_form(JsonReader& r, std::string_view expecting, const std::string& plain) {
  // The cursor stands on the "[" now, and skipping moves it, so its offset is kept for the
  // position. Malformed text inside the array fails in `skip_value`, before the array form is
  // complained of.
  const std::size_t at = r.pos();
  r.skip_value();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (r.text()[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The error is caught at once to give it the position of the bracket, as the cursor is already
  // past the array.
  try {
    throw_invalid_type("sequence", expecting, plain);
  } catch (JsonReadError& e) {
    e.set_position(line, at + 1 - line_start);
    throw;
  }
}

// Outside a caller's document nothing is noted, and the search for a similar name is not made
// either.
void note_skipped(std::string_view key, const RecordInfo& info) {
  if (auto* doc = CallerDocument::current()) doc->note_skipped(key, nearest_field(key, info.fields));
}

void note_skipped(CallerDocument* doc, std::string_view key, const RecordInfo& info) {
  if (doc) doc->note_skipped(key, nearest_field(key, info.fields));
}

}  // namespace

// Describes the record in terms of the JSON to be written, for callers who do not know the type
// names. The table's own wording goes first; without one, a text is built from the field names.
std::string plain_record_expectation(const RecordInfo& info) {
  if (!info.plain.empty()) return std::string(info.plain);
  if (info.expecting.starts_with("struct variant ")) {
    const std::size_t colons = info.expecting.rfind("::");
    std::string out = "{\"";
    // 15 is the length of "struct variant ", used when no type name is given. "struct variant
    // A::B" with fields x and y becomes `{"B": {"x": ..., "y": ...}}`.
    out += info.expecting.substr(colons == std::string_view::npos ? 15 : colons + 2);
    out += "\": {";
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
      if (i) out += ", ";
      out += '"';
      out += info.fields[i].key;
      out += "\": ...";
    }
    return out + "}}";
  }
  std::string out = "an object with members ";
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += info.fields[i].key;
    out += '`';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Records

std::string length_expectation(std::string_view expecting, std::size_t fields) {
  // "struct P" with 2 fields gives "struct P with 2 elements".
  std::string s(expecting);
  s += " with ";
  s += std::to_string(fields);
  s += fields == 1 ? " element" : " elements";
  return s;
}

namespace {

bool same_name(std::string_view name, std::string_view key) {
  // The first letters are compared before `memcmp` is called, which rules out most other names
  // cheaply. The test for an empty key must stand before `key[0]`, and makes an empty key match
  // nothing here.
  return name.size() == key.size() && !key.empty() && name[0] == key[0] &&
         std::memcmp(name.data(), key.data(), key.size()) == 0;
}

bool names_field(const FieldInfo& f, std::string_view key) {
  // An empty alias means that the field has none, so it must not match an empty key; that key
  // matches only a field whose own name is empty.
  return same_name(f.key, key) || (!f.alias.empty() && same_name(f.alias, key)) || (key.empty() && f.key.empty());
}

// The field whose name stands under the cursor as written, the key then
// taken; null when the key must be read to be known (another name, or one
// written with escapes).
const FieldInfo* take_field(JsonReader& r, const RecordInfo& info, std::size_t& index) {
  const std::size_t n = info.fields.size();
  // A start past the end, as after the last field, goes back to 0. The search then wraps round, so
  // each field is tried once wherever it begins.
  for (std::size_t k = 0, i = index < n ? index : 0; k < n; ++k) {
    const FieldInfo& f = info.fields[i];
    if (r.take_key(f.key) || (!f.alias.empty() && r.take_key(f.alias))) {
      index = i;
      return &f;
    }
    if (++i == n) i = 0;
  }
  return nullptr;
}

// The search starts at `index` (members mostly come in the table's order) and
// leaves there the one found; names are unique within a table, so the order
// of the search does not change the answer.
const FieldInfo* find_field(const RecordInfo& info, std::string_view key, std::size_t& index) {
  const std::size_t n = info.fields.size();
  for (std::size_t k = 0, i = index < n ? index : 0; k < n; ++k) {
    const FieldInfo& f = info.fields[i];
    if (names_field(f, key)) {
      index = i;
      return &f;
    }
    if (++i == n) i = 0;
  }
  return nullptr;
}

[[noreturn]] void fail_unknown_field(std::string_view key, const RecordInfo& info) {
  std::vector<std::string_view> names;
  names.reserve(info.fields.size());
  // Only the main names are listed; an alias is accepted on reading but not mentioned in the
  // error.
  for (const FieldInfo& f : info.fields) names.push_back(f.key);
  std::string m = "unknown field `";
  m += key;
  m += "`, expected ";
  m += expected_names(names.data(), names.size());
  throw_data_error(std::move(m));
}

// Settles the fields whose bit in `seen` is not set. An optional one is left as `out` already
// holds it, a default is filled in, and the first required one in table order fails.
void finish_object(void* out, const RecordInfo& info, std::uint64_t seen) {
  const std::size_t n = info.fields.size();
  // With 3 fields the full set is binary 111, that is (1 << 3) - 1. The test for n < 64 comes
  // first because shifting a 64-bit value by 64 is undefined.
  if (n < 64 && seen == (std::uint64_t{1} << n) - 1) return;  // every member given
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (seen & (std::uint64_t{1} << i)) continue;
    const FieldInfo& f = info.fields[i];
    switch (f.missing) {
      case Missing::Required: throw_missing_field(f.key);
      case Missing::Optional: break;
      case Missing::Default: f.fill_default(out); break;
    }
  }
}

// A short array form: defaults fill the rest, or the first member without one fails.
void finish_short_array(void* out, const RecordInfo& info, std::size_t given) {
  for (std::size_t i = given; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    // An optional field fails here too, although the object form may leave it out: in an array a
    // field is known by its position alone, and only a declared default may stand in for a missing
    // tail.
    if (f.missing != Missing::Default) throw_invalid_length(given, length_expectation(info.expecting, info.fields.size()));
    f.fill_default(out);
  }
}

}  // namespace

// Reads a record from its object form, with members in any order, or from its array form, with
// elements in table order. `out` must point at the type for which the table in `info` was made,
// since the field functions receive it untyped.
void read_record(JsonReader& r, void* out, const RecordInfo& info) {
  const int c = r.peek_ws();
  if (c == '{') {
    r.enter();
    // Looked up once for the object and not again for each member.
    CallerDocument* const doc = CallerDocument::current();
    // One bit for each field by its index in the table, which limits a table to 64 fields.
    std::uint64_t seen = 0;
    JsonKeySet unknown;
    std::size_t next = 0;  // where the next member is looked for first
    bool first = true;
    while (r.next_key(first)) {
      std::size_t index = next;
      // First the key is compared as it is written, without being decoded. Only when no field
      // matches is it read out, and looked up again if decoding gave a text of its own.
      const FieldInfo* f = take_field(r, info, index);
      std::string_view key;
      if (!f) {
        key = r.read_key();
        // A key read as it stands in the text was compared above already.
        const bool in_text = key.data() >= r.text().data() && key.data() < r.text().data() + r.text().size();
        if (!in_text) f = find_field(info, key, index);
      }
      if (!f) {
        // Unknown members either fail at once or are noted and skipped. Their keys go into a set
        // of their own, since they have no bit in `seen`.
        if (info.refuse_unknown) fail_unknown_field(key, info);
        note_skipped(doc, key, info);
        r.check_key(unknown, key);
        r.expect_colon();
        r.skip_value();
        continue;
      }
      // May equal the number of fields after the last one; the search then starts from the top.
      next = index + 1;
      const std::uint64_t bit = std::uint64_t{1} << index;
      // A field and its alias share one bit, so giving both counts as a duplicate, reported under
      // the main name.
      if (seen & bit) throw_duplicate_field(f->key);
      seen |= bit;
      r.expect_colon();
      at_member(doc, f->key, [&] { f->read(r, out); });
    }
    r.leave();
    // Absent fields can be judged only now, when no further key can supply them.
    finish_object(out, info, seen);
    return;
  }
  if (c == '[') {
    if (CallerDocument::objects_only()) refuse_array_form(r, info.expecting, plain_record_expectation(info));
    r.enter();
    bool first = true;
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
      if (!r.next_element(first)) {
        // `i` elements have been read so far, so the fields from `i` on have to come from
        // defaults.
        finish_short_array(out, info, i);
        r.leave();
        return;
      }
      at_member(info.fields[i].key, [&] { info.fields[i].read(r, out); });
    }
    // Only an array with an element for each field gets here; a shorter one has returned from the
    // loop.
    r.end_fixed_array();
    r.leave();
    return;
  }
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(info.expecting, plain_record_expectation(info));
}

// The object form for members buffered earlier, under the same rules for unknown, repeated and
// absent members as in `read_record`.
void record_from_members(std::span<const std::pair<std::string, Json>> members, void* out, const RecordInfo& info) {
  std::uint64_t seen = 0;
  for (const auto& [key, value] : members) {
    std::size_t index = 0;
    const FieldInfo* f = find_field(info, key, index);
    if (!f) {
      if (info.refuse_unknown) fail_unknown_field(key, info);
      note_skipped(key, info);
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) throw_duplicate_field(f->key);
    seen |= bit;
    at_member(f->key, [&, &value = value] { f->from_value(value, out); });
  }
  finish_object(out, info, seen);
}

void record_from_array(const Json& array, void* out, const RecordInfo& info) {
  // The value must be an array, as `get_ref` throws for any other type.
  record_from_array(std::span<const Json>(array.get_ref<const Json::array_t&>()), out, info);
}

void record_from_array(std::span<const Json> elements, void* out, const RecordInfo& info) {
  const std::size_t n = elements.size();
  const std::size_t m = info.fields.size();
  // The elements that have a field are read before the length is judged, so a bad element is
  // reported ahead of a surplus one.
  for (std::size_t i = 0; i < std::min(n, m); ++i) {
    at_member(info.fields[i].key, [&] { info.fields[i].from_value(elements[i], out); });
  }
  if (n < m) finish_short_array(out, info, n);
  // Three elements for two fields fail with length 3, expecting "2 elements in sequence".
  if (n > m) throw_invalid_length(n, std::to_string(m) + (m == 1 ? " element in sequence" : " elements in sequence"));
}

namespace {

// `tag`: the member that names the kind of a tagged choice, not a field.
void record_from_value_except(const Json& v, void* out, const RecordInfo& info, std::string_view tag) {
  if (v.is_object()) {
    std::uint64_t seen = 0;
    for (const auto& [key, value] : v.items()) {
      std::size_t index = 0;
      const FieldInfo* f = find_field(info, key, index);
      if (!f) {
        if (info.refuse_unknown) fail_unknown_field(key, info);
        if (key != tag) note_skipped(key, info);
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) throw_duplicate_field(f->key);
      seen |= bit;
      at_member(f->key, [&, &value = value] { f->from_value(value, out); });
    }
    finish_object(out, info, seen);
    return;
  }
  // Where only objects are allowed, an array falls through to the type error and is reported as a
  // "sequence".
  if (v.is_array() && !CallerDocument::objects_only()) return record_from_array(v, out, info);
  throw_invalid_type(found_of(v), info.expecting, plain_record_expectation(info));
}

}  // namespace

void record_from_value(const Json& v, void* out, const RecordInfo& info) { record_from_value_except(v, out, info, {}); }

// ---------------------------------------------------------------------------
// Choices

namespace {

// The position in `names` is the kind, so that list must keep the order of the kinds.
std::size_t find_tag(std::string_view tag, const TagInfo& info) {
  for (std::size_t i = 0; i < info.names.size(); ++i)
    if (info.names[i] == tag) return i;
  throw_unknown_variant(tag, info.names.data(), info.names.size());
}

std::size_t read_tag(JsonReader& r, const TagInfo& info) {
  std::size_t kind = 0;
  // The lookup runs inside `at_member` too, so that an unknown tag is reported at the tag member
  // and not at the object around it.
  at_member(info.key, [&] {
    if (r.peek_ws() != '"') r.fail_invalid_type("variant identifier");
    kind = find_tag(r.read_key(), info);
  });
  return kind;
}

}  // namespace

namespace {

// `keep` is a pointer so that two cases stay apart: null keeps all members, while an empty list
// keeps none.
std::vector<std::pair<std::string, Json>> read_kept_members(JsonReader& r,
                                                            const std::span<const std::string_view>* keep) {
  open_map(r);
  std::vector<std::pair<std::string, Json>> members;
  JsonKeySet seen;
  bool first = true;
  while (r.next_key(first)) {
    const std::string_view name = r.read_key();
    // Comes before the filter, so the keys of members that are dropped are checked as well.
    r.check_key(seen, name);
    std::string key(name);
    r.expect_colon();
    if (keep && std::find(keep->begin(), keep->end(), key) == keep->end()) {
      // The value is passed over without being built, which spares the memory for large members
      // nobody asked for.
      r.skip_value();
      continue;
    }
    Json value = r.read_value();
    members.emplace_back(std::move(key), std::move(value));
  }
  r.leave();
  return members;
}

}  // namespace

std::vector<std::pair<std::string, Json>> read_members(JsonReader& r) { return read_kept_members(r, nullptr); }

Json parse_service_object(std::string_view text, std::span<const std::string_view> keep) {
  return read_service_document(text, [&](JsonReader& r) {
    Json object = Json::object();
    for (auto& [key, value] : read_kept_members(r, &keep)) object[key] = std::move(value);
    return object;
  });
}

std::vector<std::pair<std::string, Json>> read_members(JsonReader& r, std::span<const std::string_view> keep) {
  return read_kept_members(r, &keep);
}

TaggedBody read_tagged(JsonReader& r, const TagInfo& info) {
  TaggedBody body;
  const int c = r.peek_ws();
  if (c == '{') {
    r.enter();
    bool seen_tag = false;
    JsonKeySet seen;
    bool first = true;
    while (r.next_key(first)) {
      const std::string_view name = r.read_key();
      // The tag is left out of the key set because `seen_tag` watches for its repetition and gives
      // the error for a repeated field.
      if (name != info.key) r.check_key(seen, name);
      std::string key(name);
      if (key == info.key) {
        if (seen_tag) throw_duplicate_field(info.key);
        seen_tag = true;
        r.expect_colon();
        body.kind = read_tag(r, info);
      } else {
        r.expect_colon();
        // The kind may not be known yet, as the tag can come last, so the value is buffered and
        // not read into a record.
        Json value = r.read_value();
        body.members.emplace_back(std::move(key), std::move(value));
      }
    }
    r.leave();
    if (!seen_tag) throw_missing_field(info.key);
    return body;
  }
  if (c == '[') {
    if (CallerDocument::objects_only()) refuse_array_form(r, info.expecting, plain_expectation(info.expecting));
    r.enter();
    // Tells `record_from_tagged` to match the rest by position. The tag itself is not stored, so
    // `elements[0]` belongs to the kind's first field.
    body.array_form = true;
    bool first = true;
    if (!r.next_element(first)) throw_missing_field(info.key);
    body.kind = read_tag(r, info);
    while (r.next_element(first)) body.elements.push_back(r.read_value());
    r.leave();
    return body;
  }
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(info.expecting);
}

void record_from_tagged(const TaggedBody& body, void* out, const RecordInfo& info) {
  // `info` has to be the table of the kind in `body.kind`; the caller picks it, and nothing here
  // compares the two.
  if (body.array_form) return record_from_array(std::span<const Json>(body.elements), out, info);
  record_from_members(body.members, out, info);
}

namespace {

std::size_t tag_index_from_value(const Json& tag, const TagInfo& info) {
  if (tag.is_string()) return find_tag(tag.get_ref<const std::string&>(), info);
  // A value built as a signed integer counts as an index too when it is not negative; -1 goes on
  // to the type error.
  if (tag.is_number_unsigned() || (tag.is_number_integer() && tag.get<std::int64_t>() >= 0)) {
    const auto i = tag.get<std::uint64_t>();
    // With 3 names, 2 is the last index accepted; 3 fails expecting "variant index 0 <= i < 3".
    if (i >= info.names.size())
      throw_invalid_value(found_integer(i), "variant index 0 <= i < " + std::to_string(info.names.size()));
    return static_cast<std::size_t>(i);
  }
  throw_invalid_type(found_of(tag), "variant identifier");
}

}  // namespace

std::size_t tag_from_value(const Json& v, const TagInfo& info) {
  std::size_t kind = 0;
  if (v.is_object()) {
    const auto it = v.find(info.key);
    if (it == v.end()) throw_missing_field(info.key);
    at_member(info.key, [&] { kind = tag_index_from_value(*it, info); });
    return kind;
  }
  if (v.is_array() && !CallerDocument::objects_only()) {
    if (v.empty()) throw_missing_field(info.key);
    at_member(info.key, [&] { kind = tag_index_from_value(v.front(), info); });
    return kind;
  }
  throw_invalid_type(found_of(v), info.expecting);
}

// Call this after `tag_from_value` has accepted the same value. That call refuses an empty array,
// from which `subspan(1)` could not be taken, and arrays where only objects are allowed.
void record_from_tagged_value(const Json& v, void* out, const RecordInfo& info) {
  if (v.is_array()) {
    const auto& elements = v.get_ref<const Json::array_t&>();
    return record_from_array(std::span<const Json>(elements).subspan(1), out, info);
  }
  // The tag is not a member of any kind, so it is skipped, without a note.
  record_from_value_except(v, out, info, "type");
}

std::size_t unit_enum_from_value(const Json& v, std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    throw_unknown_variant(name, names.data(), names.size());
  };
  if (v.is_string()) return lookup(v.get_ref<const std::string&>());
  if (!v.is_object()) throw_invalid_type(found_of(v), "string or map");
  if (v.size() != 1) throw_invalid_value("map", "map with a single key");
  const auto member = v.begin();
  // The name is looked up before the value is examined, so for `{"x": 1}` with an unknown x the
  // error is about the variant. With a known x it is about the 1, expecting "unit variant".
  const std::size_t i = lookup(member.key());
  if (!member.value().is_null()) throw_invalid_type(found_of(member.value()), "unit variant");
  return i;
}

std::vector<std::string> parse_string_list(std::string_view text) { return read_document<std::vector<std::string>>(text); }

}  // namespace drelvo::core
