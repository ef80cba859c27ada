// Test helper: the display text of the reading error an entry point gives
// for a text, or "ok" when it reads.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_reader.hpp"

#include <nlohmann/json.hpp>

template <class Parse>
std::string read_failure(Parse parse, std::string_view text) {
  try {
    parse(text);
  } catch (const drelvo::core::JsonReadError& e) {
    return e.display();
  }
  return "ok";
}

// The same for reading a record of type T from the parsed value of `json`.
template <class T>
std::string value_read_failure(const char* json) {
  return read_failure([](std::string_view t) {
    T out;
    from_json_value(drelvo::core::Json::parse(t), out);
  }, json);
}
