#include "core/model/header_map.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/json/json_value_writer.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/ascii.hpp"

namespace drelvo::core {

namespace {

constexpr auto kHeaderByteNeedsEscape = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

// Header text is nearly always plain: no quote, backslash or control byte.
// Eight bytes at a time, then the last few.
bool plain_text(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto below = [](std::uint64_t x, std::uint64_t limit) { return (x - kOnes * limit) & ~x & kHigh; };
  std::uint64_t words = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    words |= below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1);
  }
  unsigned char bytes = 0;
  for (; i < s.size(); ++i) bytes |= kHeaderByteNeedsEscape[static_cast<unsigned char>(s[i])];
  return words == 0 && bytes == 0;
}

}  // namespace

void put_header(StringMap<std::string>& headers, std::string_view name, std::string value) {
  const auto same = [&](const auto& entry) { return ascii_iequals(entry.first, name); };
  if (std::none_of(headers.begin(), headers.end(), same)) {
    headers.insert_or_assign(name, std::move(value));
    return;
  }
  StringMap<std::string> out;
  bool placed = false;
  for (auto& entry : headers) {
    if (!same(entry)) {
      out.insert_or_assign(entry.first, std::move(entry.second));
    } else if (!placed) {
      out.insert_or_assign(name, std::move(value));
      placed = true;
    }
  }
  headers = std::move(out);
}

void put_headers(StringMap<std::string>& into, const StringMap<std::string>& from) {
  for (const auto& [name, value] : from) put_header(into, name, value);
}

HeaderMap::HeaderMap(std::initializer_list<value_type> init) {
  for (const auto& [name, value] : init) insert_or_assign(name, value);
}

HeaderMap::HeaderMap(const StringMap<std::string>& map) {
  for (const auto& [name, value] : map) insert_or_assign(name, value);
}

HeaderMap::HeaderMap(const HeaderMap& o) : text_(o.text_), entries_(o.entries_), plain_(o.plain_) {
  rebase(o.text_.data());
}

HeaderMap::HeaderMap(HeaderMap&& o) noexcept : entries_(std::move(o.entries_)), plain_(o.plain_) {
  take_text(std::move(o.text_));
}

HeaderMap& HeaderMap::operator=(const HeaderMap& o) {
  if (this != &o) *this = HeaderMap(o);
  return *this;
}

HeaderMap& HeaderMap::operator=(HeaderMap&& o) noexcept {
  if (this != &o) {
    entries_ = std::move(o.entries_);
    plain_ = o.plain_;
    take_text(std::move(o.text_));
  }
  return *this;
}

// One scan of the whole buffer: what it holds beside the entries can only
// make the map's writing take the slower road.
HeaderMap::HeaderMap(std::string text, std::size_t count) : text_(std::move(text)), plain_(plain_text(text_)) {
  entries_.reserve(count);
}

void HeaderMap::take_text(std::string&& text) {
  // A short text lives inside the string object, so moving it moves the
  // bytes the entries point at; `text` still holds them while they are
  // pointed at anew.
  const char* old = text.data();
  text_ = std::move(text);
  if (text_.data() != old) rebase(old);
}

void HeaderMap::rebase(const char* old) {
  const char* now = text_.data();
  if (now == old) return;
  for (auto& [name, value] : entries_) {
    name = {now + (name.data() - old), name.size()};
    value = {now + (value.data() - old), value.size()};
  }
}

void HeaderMap::adopt(std::size_t name_at, std::size_t name_size, std::size_t value_at, std::size_t value_size,
                      std::string_view (*value_text)(std::string_view)) {
  char* name = text_.data() + name_at;
  for (std::size_t i = 0; i < name_size; ++i) name[i] = ascii_lower(name[i]);
  const std::string_view value = value_text({text_.data() + value_at, value_size});
  // An emptied value still points into the buffer, so that moves of it carry it along.
  put({{name, name_size}, {value.empty() ? text_.data() + value_at : value.data(), value.size()}});
}

void HeaderMap::put(value_type entry) {
  for (auto& e : entries_) {
    if (e.first == entry.first) {
      e.second = entry.second;
      return;
    }
  }
  entries_.push_back(entry);
}

const std::string_view* HeaderMap::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.first == name) return &e.second;
  return nullptr;
}

void HeaderMap::insert_or_assign(std::string_view name, std::string_view value) {
  // Both may lie in this map's own buffer; their places are kept across a move of it.
  const std::size_t extra = name.size() + value.size();
  if (text_.capacity() - text_.size() < extra) {
    std::string bigger;
    bigger.reserve(std::max({text_.size() + extra, 2 * text_.capacity(), std::size_t{64}}));
    bigger.append(text_);
    const char* old = text_.data();
    const auto shifted = [&](std::string_view s) {
      const bool inside = s.data() >= old && s.data() <= old + text_.size();
      return inside ? std::string_view(bigger.data() + (s.data() - old), s.size()) : s;
    };
    name = shifted(name);
    value = shifted(value);
    for (auto& [n, v] : entries_) {
      n = shifted(n);
      v = shifted(v);
    }
    take_text(std::move(bigger));
    // `name` and `value` may lie in `bigger`'s own bytes, moved into `text_` just now.
  }
  plain_ = plain_ && plain_text(name) && plain_text(value);
  const std::size_t at = text_.size();
  text_.append(name);
  text_.append(value);
  put({{text_.data() + at, name.size()}, {text_.data() + at + name.size(), value.size()}});
}

bool operator==(const HeaderMap& a, const HeaderMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, value] : a) {
    const std::string_view* other = b.find(name);
    if (!other || *other != value) return false;
  }
  return true;
}

void write_json(JsonWriter& w, const HeaderMap& map) {
  w.begin_object();
  std::string& out = w.out();
  if (map.plain_) {
    // Nothing to escape: the members' size is known, so they are copied
    // into place rather than appended piece by piece.
    std::size_t size = 0;
    for (const auto& [name, value] : map) size += name.size() + value.size() + 6;
    if (size != 0) --size;  // no comma before the first
    const std::size_t at = out.size();
    out.resize(at + size);
    char* d = out.data() + at;
    const auto put = [&d](std::string_view s) {
      std::memcpy(d, s.data(), s.size());
      d += s.size();
    };
    bool first = true;
    for (const auto& [name, value] : map) {
      if (!first) *d++ = ',';
      first = false;
      *d++ = '"';
      put(name);
      put("\":\"");
      put(value);
      *d++ = '"';
    }
  } else {
    bool first = true;
    for (const auto& [name, value] : map) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, name);
      out += ':';
      append_json_string(out, value);
    }
  }
  w.end_object();
}

void write_json(JsonValueWriter& w, const HeaderMap& map) {
  w.begin_object();
  for (const auto& [name, value] : map) w.key(name).string(value);
  w.end_object();
}

}  // namespace drelvo::core
