// libFuzzer target: the reader must accept or reject any bytes without
// crashing, and whatever it accepts must write back to text that reads back
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

namespace {

// Covers different kinds of field: string, bounded integer, list, map and free JSON. All are
// optional, so an input that lacks them is not rejected for it.
struct Probe {
  std::optional<std::string> name;
  std::optional<std::uint32_t> count;
  std::optional<std::vector<double>> weights;
  std::optional<drelvo::core::StringMap<std::string>> headers;
  std::optional<drelvo::core::Json> extra;
};
// Each entry ties a member to its JSON name, so a field added to `Probe` is read only once it is
// listed here.
constexpr drelvo::core::FieldInfo kProbeFields[] = {
    drelvo::core::optional<&Probe::name>("name"),       drelvo::core::optional<&Probe::count>("count"),
    drelvo::core::optional<&Probe::weights>("weights"), drelvo::core::optional<&Probe::headers>("headers"),
    drelvo::core::optional<&Probe::extra>("extra"),
};
constexpr drelvo::core::RecordInfo kProbe{"struct Probe", kProbeFields};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto value = drelvo::core::parse_json_value(text);
    const std::string once = drelvo::core::to_json_text(value);
    const std::string twice = drelvo::core::to_json_text(drelvo::core::parse_json_value(once));
    // The first output is compared with the second, not with the input, whose spacing or number
    // format may differ from what the writer gives.
    if (once != twice) std::abort();
  } catch (const drelvo::core::JsonReadError& e) {
    // A read error must name a line, counted from 1.
    if (e.line() == 0) std::abort();
  }
  // Runs even when the first read failed, so record reading sees malformed text too.
  try {
    drelvo::core::read_json_document(text, [](drelvo::core::JsonReader& r) {
      Probe p;
      drelvo::core::read_record(r, &p, kProbe);
      return 0;
    });
  } catch (const drelvo::core::JsonReadError& e) {
    if (e.line() == 0) std::abort();
  }
  return 0;
}
