// Writers of the containers that records hold, for `JsonWriter` and
// `JsonValueWriter` alike: lists as arrays, byte sequences as arrays of
// decimal integers, maps as objects in their iteration order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json_writer.hpp"
#include "core/json/string_map.hpp"

namespace drelvo::core {

template <class W, class T>
void write_json(W& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& e : list) w.write(e);
  w.end_array();
}

template <class W>
void write_json(W& w, const std::vector<std::uint8_t>& bytes) {
  w.begin_array();
  for (const std::uint8_t b : bytes) w.u64(b);
  w.end_array();
}

template <class W, class V>
void write_json(W& w, const StringMap<V>& map) {
  w.begin_object();
  for (const auto& [k, v] : map) w.member(k, v);
  w.end_object();
}

// The compact JSON text of any value that `JsonWriter::write` takes.
template <class T>
std::string json_text(const T& value) {
  std::string out;
  JsonWriter w(out);
  w.write(value);
  return out;
}

}  // namespace drelvo::core
