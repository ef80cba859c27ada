// Response headers as providers and results see them: one entry per name,
// the last value winning in the place of the first, all text in one buffer.
// A map made from a response takes the response's buffer as it is and
// lower-cases the names in it, so that neither costs an allocation per header.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/string_map.hpp"

namespace drelvo::core {

class JsonWriter;
class JsonValueWriter;

class HeaderMap {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;
  using const_iterator = std::vector<value_type>::const_iterator;

  HeaderMap() = default;
  HeaderMap(std::initializer_list<value_type> init);
  // A map built by hand keeps the names as given.
  HeaderMap(const StringMap<std::string>& map);
  HeaderMap(const HeaderMap& o);
  HeaderMap(HeaderMap&& o) noexcept;
  HeaderMap& operator=(const HeaderMap& o);
  HeaderMap& operator=(HeaderMap&& o) noexcept;
  ~HeaderMap() = default;

  // A map over `text`, the buffer of `count` received headers that `adopt`
  // then enters one by one.
  HeaderMap(std::string text, std::size_t count);
  // The header whose name and value lie at these places of the buffer; its
  // name is lower-cased there and its value is what `value_text` keeps of it.
  void adopt(std::size_t name_at, std::size_t name_size, std::size_t value_at, std::size_t value_size,
             std::string_view (*value_text)(std::string_view));

  const std::string_view* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  void insert_or_assign(std::string_view name, std::string_view value);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Order-insensitive, as for maps.
  friend bool operator==(const HeaderMap& a, const HeaderMap& b);

 private:
  void put(value_type entry);
  // Points the entries that lie in a buffer at `old` to the same places in `text_`.
  void rebase(const char* old);
  void take_text(std::string&& text);

  std::string text_;
  std::vector<value_type> entries_;
  // No name or value holds a byte that JSON text escapes.
  bool plain_ = true;

  friend void write_json(JsonWriter& w, const HeaderMap& map);
};

// Sets a request header in a map of them. Header names are compared without
// regard to ASCII case, so the value (under the name as given here) takes the
// place of every line of that name: a header is replaced, never sent twice.
void put_header(StringMap<std::string>& headers, std::string_view name, std::string value);
// Every header of `from` put into `into`, in order.
void put_headers(StringMap<std::string>& into, const StringMap<std::string>& from);

// An object of the entries in order.
void write_json(JsonWriter& w, const HeaderMap& map);
void write_json(JsonValueWriter& w, const HeaderMap& map);

}  // namespace drelvo::core
