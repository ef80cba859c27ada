// Builds a JSON value through the same calls as `JsonWriter`, so that a
// record has one writer for its JSON text and its JSON value: the two cannot
// drift apart. Numbers keep their kinds (unsigned, signed, float) and a
// non-finite float becomes null, as in the text.
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_writer.hpp"

namespace drelvo::core {

class JsonValueWriter {
 public:
  JsonValueWriter& begin_object() { return open(Json::object()); }
  JsonValueWriter& end_object() { stack_.pop_back(); return *this; }
  JsonValueWriter& begin_array() { return open(Json::array()); }
  JsonValueWriter& end_array() { stack_.pop_back(); return *this; }
  JsonValueWriter& key(std::string_view k) { key_.assign(k); return *this; }
  JsonValueWriter& key(const JsonKey& k) { return key(k.name()); }

  JsonValueWriter& null() { return put(Json(nullptr)); }
  JsonValueWriter& boolean(bool b) { return put(Json(b)); }
  JsonValueWriter& u64(std::uint64_t v) { return put(Json(v)); }
  JsonValueWriter& i64(std::int64_t v) { return put(Json(v)); }
  JsonValueWriter& f64(double v) { return std::isfinite(v) ? put(Json(v)) : null(); }
  JsonValueWriter& string(std::string_view s) { return put(Json(std::string(s))); }
  JsonValueWriter& value(const Json& v) { return put(v); }

  JsonValueWriter& write(std::string_view s) { return string(s); }
  JsonValueWriter& write(const std::string& s) { return string(s); }
  JsonValueWriter& write(const char* s) { return string(s); }
  JsonValueWriter& write(bool b) { return boolean(b); }
  JsonValueWriter& write(std::uint16_t v) { return u64(v); }
  JsonValueWriter& write(std::uint32_t v) { return u64(v); }
  JsonValueWriter& write(std::uint64_t v) { return u64(v); }
  JsonValueWriter& write(std::int64_t v) { return i64(v); }
  JsonValueWriter& write(double v) { return f64(v); }
  JsonValueWriter& write(const Json& v) { return value(v); }
  template <class T>
    requires requires(JsonValueWriter& w, const T& v) { write_json(w, v); }
  JsonValueWriter& write(const T& v) {
    write_json(*this, v);
    return *this;
  }

  template <class K, class T>
    requires std::is_same_v<K, JsonKey> || std::is_convertible_v<K, std::string_view>
  JsonValueWriter& member(const K& k, const T& v) {
    key(k);
    return write(v);
  }
  template <class K, class T>
    requires std::is_same_v<K, JsonKey> || std::is_convertible_v<K, std::string_view>
  JsonValueWriter& member(const K& k, const std::optional<T>& v, IfAbsent absent) {
    if (v) return member(k, *v);
    if (absent == IfAbsent::Null) key(k).null();
    return *this;
  }

  // The finished value.
  Json take() { return std::move(root_); }

 private:
  // Places `v` in the open array or under the pending key of the open
  // object. A container's address stays valid while it is open, since
  // nothing is added to its parent until it is closed.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = top.get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    return &(top[key_] = std::move(v));
  }
  JsonValueWriter& put(Json v) {
    place(std::move(v));
    return *this;
  }
  JsonValueWriter& open(Json container) {
    stack_.push_back(place(std::move(container)));
    return *this;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace drelvo::core
