// Test helper: the display text of the reading error an entry point gives
// for a text, or "ok" when it reads.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_reader.hpp"

template <class Parse>
std::string read_failure(Parse parse, std::string_view text) {
  try {
    parse(text);
  } catch (const drelvo::core::JsonReadError& e) {
    return e.display();
  }
  return "ok";
}
