// The reader's whole values: building and skipping them, and the string-or-object choices.
#include "core/json/json_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drelvo::core {

namespace {

using ObjectVector = std::vector<std::pair<const std::string, Json>>;

// Appends a member to an object being read; a repeated key replaces the
// earlier value in its place. Large objects get a hash index so that reading
// stays linear.
struct ObjectBuilder {
  Json& obj;
  bool unique_keys;
  // Stays empty until a put finds 16 members, so small objects never hash. From then on it maps
  // each member's key to its position in the vector.
  std::unordered_map<std::string_view, std::size_t> index;

  // Under unique_keys the repeat throws before the assignment, so the earlier value is left as it
  // was.
  void replace(Json& member, std::string_view key, Json value) {
    if (unique_keys) throw_duplicate_field(key);
    member = std::move(value);
  }

  void put(std::string_view key, Json value) {
    // Works on the vector underneath the ordered object, so appending skips the object's own key
    // search and members keep their reading order.
    auto& vec = static_cast<ObjectVector&>(obj.get_ref<Json::object_t&>());
    constexpr std::size_t kLinear = 16;
    if (vec.size() < kLinear) {
      for (auto& m : vec) {
        if (m.first == key) return replace(m.second, key, std::move(value));
      }
    } else {
      // The first 16 puts of distinct keys scan. The seventeenth finds size 16, builds positions 0
      // to 15 here and looks up by hash from then on.
      if (index.empty()) {
        for (std::size_t i = 0; i < vec.size(); ++i) index.emplace(vec[i].first, i);
      }
      auto it = index.find(key);
      if (it != index.end()) return replace(vec[it->second].second, key, std::move(value));
    }
    // Keys are held as views into the vector's strings; make room first so
    // that growth does not move short strings under the index.
    if (!index.empty() && vec.size() == vec.capacity()) {
      // Relocation copies the const keys into new strings, so every view in the index would
      // dangle. The lookup above has already finished with the old views, and the rebuild takes
      // new ones. Capacity is at least 16 here, so doubling always makes room.
      vec.reserve(vec.capacity() * 2);
      index.clear();
      for (std::size_t i = 0; i < vec.size(); ++i) index.emplace(vec[i].first, i);
    }
    vec.emplace_back(std::string(key), std::move(value));
    // The view must come from the stored string, because the caller's key does not outlive its own
    // loop pass.
    if (!index.empty()) index.emplace(vec.back().first, vec.size() - 1);
  }
};

}  // namespace

// Recursive: each nested array or object is built completely before it is moved into its parent.
// enter() and leave() must stay paired around each container.
Json JsonReader::read_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: fail_eof_value();
    // The first letter chooses the literal and bump() consumes it, so parse_ident checks just the
    // remaining letters.
    case 'n': bump(); parse_ident("ull"); return Json(nullptr);
    case 't': bump(); parse_ident("rue"); return Json(true);
    case 'f': bump(); parse_ident("alse"); return Json(false);
    case '"': bump(); return Json(std::string(parse_string_body()));
    case '[': {
      // enter() also takes the opening bracket, which is why there is no bump() as in the scalar
      // cases.
      enter();
      Json arr = Json::array();
      bool first = true;
      while (next_element(first)) arr.get_ref<Json::array_t&>().push_back(read_value());
      leave();
      return arr;
    }
    case '{': {
      enter();
      Json obj = Json::object();
      ObjectBuilder builder{obj, unique_keys_, {}};
      bool first = true;
      while (next_key(first)) {
        // Owns its copy because the nested read_value below parses further strings before put uses
        // the key.
        std::string key(read_key());
        expect_colon();
        builder.put(key, read_value());
      }
      leave();
      return obj;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const JsonNumber n = parse_number();
        // The kind picks the matching field, so unsigned, signed and float numbers stay distinct
        // in the Json value.
        switch (n.kind) {
          case JsonNumber::Kind::Unsigned: return Json(n.u);
          case JsonNumber::Kind::Signed: return Json(n.i);
          case JsonNumber::Kind::Float: return Json(n.f);
        }
      }
      fail_peek(JsonErrorCategory::Syntax, "expected value");
  }
}

bool JsonKeySet::has_first(std::string_view key) const {
  // count_ covers all keys, including those beyond the inline slots, so it is capped to stay
  // within first_.
  const std::size_t n = std::min(count_, kInline);
  for (std::size_t i = 0; i < n; ++i)
    if (first_[i].size == key.size() && std::memcmp(first_[i].data, key.data(), key.size()) == 0) return true;
  return false;
}

// Returns false for a repeat and leaves the set unchanged. A stable key's bytes must outlive the
// set, since just a view is kept; any other key is copied first.
bool JsonKeySet::insert(std::string_view key, bool stable) {
  if (count_ == 0 && stable) {  // the first key of most objects
    first_[0] = {key.data(), key.size()};
    count_ = 1;
    return true;
  }
  // Once built, the index holds every key and answers alone. Until then both the inline slots and
  // the overflow list have to be searched.
  if (more_ && !more_->index.empty()) {
    if (more_->index.count(key)) return false;
  } else {
    if (has_first(key)) return false;
    if (more_ && std::find(more_->keys.begin(), more_->keys.end(), key) != more_->keys.end()) return false;
  }
  if (!stable || count_ >= kInline) {
    if (!more_) more_ = std::make_unique<More>();
    if (!stable) {
      // Copied after the duplicate test, so a rejected key stores nothing. Pointing key at the
      // copy makes the steps below record the lasting bytes.
      more_->owned.emplace_front(key);
      key = more_->owned.front();
    }
  }
  if (count_ < kInline) first_[count_] = {key.data(), key.size()};
  else more_->keys.push_back(key);
  ++count_;
  if (!more_) return true;
  // A non-empty index means it has been built. It is filled once, when the count reaches
  // kIndexFrom, and the new key is already in place by then. The loop reads all of first_, so
  // kIndexFrom must be above kInline.
  if (!more_->index.empty()) {
    more_->index.insert(key);
  } else if (count_ == kIndexFrom) {
    for (const Key& k : first_) more_->index.emplace(k.data, k.size);
    more_->index.insert(more_->keys.begin(), more_->keys.end());
  }
  return true;
}

void JsonReader::remember_key(JsonKeySet& seen, std::string_view key) const {
  // A key lying wholly within the input can be kept as a view. One held elsewhere may be
  // overwritten by a later string, so insert copies it.
  const bool in_text = key.data() >= text_.data() && key.data() + key.size() <= text_.data() + text_.size();
  if (!seen.insert(key, in_text)) throw_duplicate_field(key);
}

void JsonReader::skip_value() {
  // Strings and numbers at once; the rest, with their errors, in the full loop.
  const int c = peek_ws();
  if (c == '"') {
    bump();
    skip_string_body();
    return;
  }
  // A leading minus is not taken here; such a number goes to the full loop, which scans it the
  // same way.
  if (c >= '0' && c <= '9') {
    bool is_float;
    scan_number(is_float);
    return;
  }
  if (unique_keys_) skip_value_checked<true>();
  else skip_value_checked<false>();
}

template <bool CheckKeys>
void JsonReader::skip_value_checked() {
  // Open arrays and objects, innermost last; no recursion, no depth limit.
  // With `CheckKeys`, the keys of each open object, innermost last.
  std::string stack;
  // Has one set per open brace and none for arrays, so back() belongs to the innermost object.
  // Growth may move the sets, but their views point at the input or at strings held through more_.
  std::vector<JsonKeySet> keys;
  for (;;) {
    int c = peek_ws();
    switch (c) {
      case -1: fail_eof_value();
      case 'n': bump(); parse_ident("ull"); break;
      case 't': bump(); parse_ident("rue"); break;
      case 'f': bump(); parse_ident("alse"); break;
      case '"': bump(); skip_string_body(); break;
      case '[':
      case '{':
        bump();
        stack += static_cast<char>(c);
        if constexpr (CheckKeys)
          if (c == '{') keys.emplace_back();
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          bool is_float;
          scan_number(is_float);
          break;
        }
        fail_peek(JsonErrorCategory::Syntax, "expected value");
    }
    // After a scalar, or just inside a new container: find the next value.
    bool just_opened = c == '[' || c == '{';
    // Closes finished containers and consumes separators and keys until a value is due. For
    // [1,{"a":2}] it takes the comma after 1, then the key a with its colon, then both closers,
    // and returns on the empty stack.
    for (;;) {
      if (stack.empty()) return;
      const char frame = stack.back();
      const int d = peek_ws();
      if (d == (frame == '[' ? ']' : '}')) {
        bump();
        stack.pop_back();
        if constexpr (CheckKeys)
          if (frame == '{') keys.pop_back();
        // The closed container is now a finished value of its parent, so a comma or another closer
        // must follow.
        just_opened = false;
        continue;
      }
      if (d < 0) fail_peek(JsonErrorCategory::Eof, frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (!just_opened) {
        if (d != ',') fail_peek(JsonErrorCategory::Syntax, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        // After a comma a closer is no longer accepted: [1,] fails with "expected value" and
        // {"a":1,} with "key must be a string".
        bump();
      }
      if (frame == '{') {
        const int k = peek_ws();
        if (k == '"') {
          bump();
          if constexpr (CheckKeys) remember_key(keys.back(), parse_string_body());
          else skip_string_body();
        } else if (k < 0) {
          fail_peek(JsonErrorCategory::Eof, "EOF while parsing an object");
        } else {
          fail_peek(JsonErrorCategory::Syntax, "key must be a string");
        }
        expect_colon();
      }
      break;
    }
  }
}

// With names a and b, the text "b" gives index 1 and in_object false. An object opening with {"b":
// gives index 1 and true, leaving the reader at the member's value; the caller must read that
// value and then call close_variant.
JsonReader::VariantOpen JsonReader::open_variant(const std::string_view* names, std::size_t count) {
  auto lookup = [&](std::string_view s) -> std::size_t {
    for (std::size_t i = 0; i < count; ++i)
      if (names[i] == s) return i;
    throw_unknown_variant(s, names, count);
  };
  const int c = peek_ws();
  if (c == '"') {
    bump();
    return {lookup(parse_string_body()), false};
  }
  if (c == '{') {
    enter();
    if (peek_ws() != '"') fail_invalid_type("variant identifier");
    bump();
    // Looked up before the colon is read, so an unknown name is reported ahead of a missing colon.
    const std::size_t index = lookup(parse_string_body());
    expect_colon();
    return {index, true};
  }
  if (c < 0) fail_eof_value();
  fail_peek(JsonErrorCategory::Syntax, "expected value");
}

// Completes the enter() made by open_variant. Anything but the closing brace fails, so a variant
// object holds exactly one member.
void JsonReader::close_variant() {
  const int c = peek_ws();
  if (c == '}') {
    bump();
    leave();
    return;
  }
  if (c < 0) fail_here(JsonErrorCategory::Eof, "EOF while parsing an object");
  fail_here(JsonErrorCategory::Syntax, "expected value");
}

// Accepts both spellings of a variant without data; the object form must have its value consumed
// by read_unit before the brace can be checked.
std::size_t JsonReader::read_unit_enum(const std::string_view* names, std::size_t count) {
  const VariantOpen v = open_variant(names, count);
  if (v.in_object) {
    read_unit("unit");
    close_variant();
  }
  return v.index;
}

Json parse_json_value(std::string_view text) {
  return read_json_document(text, [](JsonReader& r) { return r.read_value(); });
}

// Uses the same read_value as parse_json_value; any difference in behaviour comes from the
// document function that runs the callback.
Json parse_service_value(std::string_view text) {
  return read_service_document(text, [](JsonReader& r) { return r.read_value(); });
}

}  // namespace drelvo::core
