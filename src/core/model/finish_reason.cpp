#include "core/model/finish_reason.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

namespace {
constexpr std::string_view kFinishReasonNames[] = {"stop", "length", "content-filter", "tool-calls", "error", "other"};
}  // namespace

std::string_view finish_reason_name(UnifiedFinishReason reason) { return kFinishReasonNames[static_cast<std::size_t>(reason)]; }
std::string finish_reason_to_string(UnifiedFinishReason reason) { return std::string(finish_reason_name(reason)); }

void write_json(JsonWriter& w, const FinishReason& reason) {
  // The object up to "raw" is fixed for each reason.
  static constexpr std::string_view kOpenings[] = {
      R"({"unified":"stop","raw":)",       R"({"unified":"length","raw":)", R"({"unified":"content-filter","raw":)",
      R"({"unified":"tool-calls","raw":)", R"({"unified":"error","raw":)",  R"({"unified":"other","raw":)"};
  w.opening(kOpenings[static_cast<std::size_t>(reason.unified)]);
  if (reason.raw) {
    w.string(*reason.raw);
  } else {
    w.null();
  }
  w.closing("}");
}

void serialize_finish_reason(const FinishReason& reason, JsonWriter& w) { write_json(w, reason); }

}  // namespace drelvo::core
