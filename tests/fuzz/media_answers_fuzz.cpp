// libFuzzer target: every media model's reading of a service answer, and the
// writing of the result it gives, either succeeds or fails with a CoreError.
// Nothing else may escape: anything else reaches Python as a panic. Each
// input is one answer body, handed to every reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/model/core_error.hpp"
#include "support/media_answer_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const auto& reader : drelvo::test::kMediaAnswerReaders) {
    try {
      reader.read(body);
    } catch (const drelvo::core::CoreError&) {
      // An answer the call may give; anything else escapes and ends the run.
    }
  }
  return 0;
}
