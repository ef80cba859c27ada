// A map from text keys to values that keeps the order in which keys first
// appeared; a repeated key replaces the value in its place. Used for headers,
// provider options and the other small maps of the documents.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drelvo::core {

template <class V>
class StringMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  StringMap() = default;
  StringMap(std::initializer_list<value_type> init) {
    for (auto& e : init) insert_or_assign(e.first, e.second);
  }

  const V* find(std::string_view key) const {
    for (auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  V* find(std::string_view key) {
    for (auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  V& insert_or_assign(std::string_view key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return *v;
    }
    // The key is made in its place, not made and moved.
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::move(value)));
    return entries_.back().second;
  }
  bool erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Order-insensitive equality, as for maps.
  friend bool operator==(const StringMap& a, const StringMap& b) {
    if (a.size() != b.size()) return false;
    for (auto& [k, v] : a.entries_) {
      const V* w = b.find(k);
      if (!w || !(*w == v)) return false;
    }
    return true;
  }

  // Fills a map from many keys in linear time (readers of untrusted text).
  class Builder {
   public:
    explicit Builder(StringMap& map) : map_(map) {}
    void put(std::string key, V value) {
      auto& e = map_.entries_;
      if (e.size() < 16 && index_.empty()) {
        map_.insert_or_assign(key, std::move(value));
        return;
      }
      if (index_.empty())
        for (std::size_t i = 0; i < e.size(); ++i) index_.emplace(e[i].first, i);
      auto [it, fresh] = index_.try_emplace(key, e.size());
      if (!fresh) {
        e[it->second].second = std::move(value);
        return;
      }
      e.emplace_back(std::move(key), std::move(value));
    }

   private:
    StringMap& map_;
    std::unordered_map<std::string, std::size_t> index_;
  };

 private:
  std::vector<value_type> entries_;
};

}  // namespace drelvo::core
