#include "core/model/warning.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::core {

namespace {

constexpr std::string_view kWarningKindNames[] = {"Unsupported", "Compatibility", "Deprecated", "Other"};

void write_fields(JsonWriter& w, const Warning::Unsupported& k) {
  w.member("feature"_key, k.feature).member("details"_key, k.details, IfAbsent::Null);
}
void write_fields(JsonWriter& w, const Warning::Compatibility& k) {
  w.member("feature"_key, k.feature).member("details"_key, k.details, IfAbsent::Null);
}
void write_fields(JsonWriter& w, const Warning::Deprecated& k) {
  w.member("setting"_key, k.setting).member("message"_key, k.message);
}
void write_fields(JsonWriter& w, const Warning::Other& k) { w.member("message"_key, k.message); }

}  // namespace

void write_json(JsonWriter& w, const Warning& warning) {
  w.begin_object().key(kWarningKindNames[warning.value.index()]).begin_object();
  std::visit([&](const auto& k) { write_fields(w, k); }, warning.value);
  w.end_object().end_object();
}

void serialize_warning(const Warning& warning, JsonWriter& w) { write_json(w, warning); }

Warning skipped_member_warning(const SkippedMember& member) {
  std::string details = "unknown member, ignored";
  if (!member.nearest.empty()) details += "; did you mean `" + member.nearest + "`?";
  return Warning::Unsupported{member.place, std::move(details)};
}

}  // namespace drelvo::core
