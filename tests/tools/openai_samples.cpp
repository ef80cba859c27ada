// Prints the sample chat completions and chunks as JSON lines, for the
// Python tests that validate them with the official `openai` models.
#include <iostream>

#include "openai_samples.hpp"

int main() {
  using namespace drelvo::core;
  for (const auto& s : samples::completion_samples()) std::cout << serialize_chat_completion(s.value) << '\n';
  for (const auto& s : samples::chunk_samples()) std::cout << serialize_chat_completion_chunk(s.value) << '\n';
  return 0;
}
