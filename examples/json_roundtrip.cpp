// Reads a prompt document and writes it back in the compact form that every
// result of the module uses.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

int main(int argc, char** argv) {
  std::string text;
  if (argc > 1) {
    text = argv[1];
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  try {
    const auto value = drelvo::core::parse_json_value(text);
    std::cout << drelvo::core::to_json_text(value) << "\n";
  } catch (const drelvo::core::JsonReadError& e) {
    std::cerr << "invalid JSON: " << e.display() << "\n";
    return 1;
  }
  return 0;
}
