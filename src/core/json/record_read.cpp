#include "core/json/record_read.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/json/member_suggestion.hpp"

namespace drelvo::core {

std::string user_expectation(const RecordInfo& info) {
  if (!info.in_user_words.empty()) return std::string(info.in_user_words);
  if (info.expecting.starts_with("struct variant ")) {
    const std::size_t colons = info.expecting.rfind("::");
    std::string out = "{\"";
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

std::string length_expectation(std::string_view expecting, std::size_t fields) {
  std::string s(expecting);
  s += " with ";
  s += std::to_string(fields);
  s += fields == 1 ? " element" : " elements";
  return s;
}

namespace {

bool same_name(std::string_view name, std::string_view key) {
  return name.size() == key.size() && !key.empty() && name[0] == key[0] &&
         std::memcmp(name.data(), key.data(), key.size()) == 0;
}

bool names_field(const FieldInfo& f, std::string_view key) {
  return same_name(f.key, key) || (!f.alias.empty() && same_name(f.alias, key)) || (key.empty() && f.key.empty());
}

// The members of one object as they come, from text or from a value: the
// field each names, repeats refused, unknown members refused or noted, and
// what the fields not given take at the end.
class RecordMembers {
 public:
  RecordMembers(void* out, const RecordInfo& info) : out_(out), info_(info) {}

  // The field whose name stands under the cursor as written, the key then
  // taken; null when the key must be read to be known (another name, or one
  // written with escapes).
  const FieldInfo* take_field(JsonReader& r) {
    return find([&r](const FieldInfo& f) { return r.take_key(f.key) || (!f.alias.empty() && r.take_key(f.alias)); });
  }
  // The field `key` names, or null.
  const FieldInfo* field_named(std::string_view key) {
    return find([key](const FieldInfo& f) { return names_field(f, key); });
  }

  // A member no field has: refused, or noted in `doc` with the name nearest to it.
  void unknown(std::string_view key, CallerDocument* doc) const {
    if (info_.refuse_unknown) fail_unknown_field(key);
    if (doc) doc->note_skipped(key, nearest_field(key));
  }

  // One member of a buffered object; `noted`: when unknown, noted in the
  // caller's document.
  void from_value(std::string_view key, const Json& value, bool noted) {
    const FieldInfo* f = field_named(key);
    if (!f) return unknown(key, noted ? CallerDocument::current() : nullptr);
    at_member(f->key, [&] { f->from_value(value, out_); });
  }

  // The fields not given: defaults fill them, or a required one fails.
  void finish() const {
    const std::size_t n = info_.fields.size();
    if (n < 64 && given_ == (std::uint64_t{1} << n) - 1) return;  // every member given
    for (std::size_t i = 0; i < n; ++i) {
      if (given_ & (std::uint64_t{1} << i)) continue;
      const FieldInfo& f = info_.fields[i];
      switch (f.missing) {
        case Missing::Required: throw_missing_field(f.key);
        case Missing::Optional: break;
        case Missing::Default: f.fill_default(out_); break;
      }
    }
  }

 private:
  // The search starts after the field found last (members mostly come in the
  // table's order); names are unique within a table, so the order of the
  // search does not change the answer. A field found twice fails.
  template <class Names>
  const FieldInfo* find(Names&& names) {
    const std::size_t n = info_.fields.size();
    for (std::size_t k = 0, i = next_ < n ? next_ : 0; k < n; ++k) {
      const FieldInfo& f = info_.fields[i];
      if (names(f)) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (given_ & bit) throw_duplicate_field(f.key);
        given_ |= bit;
        next_ = i + 1;
        return &f;
      }
      if (++i == n) i = 0;
    }
    return nullptr;
  }

  [[noreturn]] void fail_unknown_field(std::string_view key) const {
    std::vector<std::string_view> names;
    names.reserve(info_.fields.size());
    for (const FieldInfo& f : info_.fields) names.push_back(f.key);
    std::string m = "unknown field `";
    m += key;
    m += "`, expected ";
    m += expected_names(names.data(), names.size());
    throw_data_error(std::move(m));
  }

  std::string nearest_field(std::string_view key) const {
    MemberSuggestion suggestion(key);
    for (const FieldInfo& f : info_.fields) suggestion.consider(f.key);
    return suggestion.best();
  }

  void* out_;
  const RecordInfo& info_;
  std::uint64_t given_ = 0;  // a bit for each field given, in table order
  std::size_t next_ = 0;     // where the next member is looked for first
};

// A short array form: defaults fill the rest, or the first member without one fails.
void finish_short_array(void* out, const RecordInfo& info, std::size_t given) {
  for (std::size_t i = given; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.missing != Missing::Default) throw_invalid_length(given, length_expectation(info.expecting, info.fields.size()));
    f.fill_default(out);
  }
}

}  // namespace

void read_record(JsonReader& r, void* out, const RecordInfo& info) {
  const int c = r.peek_ws();
  if (c == '{') {
    r.enter();
    CallerDocument* const doc = CallerDocument::current();
    RecordMembers members(out, info);
    JsonKeySet unknown;
    bool first = true;
    while (r.next_key(first)) {
      const FieldInfo* f = members.take_field(r);
      std::string_view key;
      if (!f) {
        key = r.read_key();
        // A key read as it stands in the text was compared above already.
        const bool in_text = key.data() >= r.text().data() && key.data() < r.text().data() + r.text().size();
        if (!in_text) f = members.field_named(key);
      }
      if (!f) {
        members.unknown(key, doc);
        r.check_key(unknown, key);
        r.expect_colon();
        r.skip_value();
        continue;
      }
      r.expect_colon();
      at_member(doc, f->key, [&] { f->read(r, out); });
    }
    r.leave();
    members.finish();
    return;
  }
  if (c == '[') {
    if (CallerDocument::objects_only()) refuse_array_form(r, info.expecting, user_expectation(info));
    r.enter();
    bool first = true;
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
      if (!r.next_element(first)) {
        finish_short_array(out, info, i);
        r.leave();
        return;
      }
      at_member(info.fields[i].key, [&] { info.fields[i].read(r, out); });
    }
    r.end_fixed_array();
    r.leave();
    return;
  }
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(info.expecting, user_expectation(info));
}

void record_from_members(std::span<const std::pair<std::string, Json>> members, void* out, const RecordInfo& info) {
  RecordMembers record(out, info);
  for (const auto& member : members) record.from_value(member.first, member.second, true);
  record.finish();
}

void record_from_value_except(const Json& v, void* out, const RecordInfo& info, std::string_view tag) {
  if (v.is_object()) {
    RecordMembers record(out, info);
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      record.from_value(key, it.value(), key != tag);
    }
    record.finish();
    return;
  }
  if (v.is_array() && !CallerDocument::objects_only()) return record_from_array(v, out, info);
  throw_invalid_type(found_of(v), info.expecting, user_expectation(info));
}

void record_from_value(const Json& v, void* out, const RecordInfo& info) { record_from_value_except(v, out, info, {}); }

void record_from_array(const Json& array, void* out, const RecordInfo& info) {
  record_from_array(std::span<const Json>(array.get_ref<const Json::array_t&>()), out, info);
}

void record_from_array(std::span<const Json> elements, void* out, const RecordInfo& info) {
  const std::size_t n = elements.size();
  const std::size_t m = info.fields.size();
  for (std::size_t i = 0; i < std::min(n, m); ++i) {
    at_member(info.fields[i].key, [&] { info.fields[i].from_value(elements[i], out); });
  }
  if (n < m) finish_short_array(out, info, n);
  if (n > m) throw_invalid_length(n, std::to_string(m) + (m == 1 ? " element in sequence" : " elements in sequence"));
}

}  // namespace drelvo::core
