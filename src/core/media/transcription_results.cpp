/*
 * Writes transcription results as JSON, both the result of a whole file and the single parts of a
 * live stream. A stream part becomes an object with one key, the name of its kind, and overload
 * resolution on write_part_fields picks the members inside. Segments and response metadata go
 * through the same helpers in both forms.
 */
#include "core/media/transcription_results.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

using Part = TranscriptionStreamPart;

// Indexed by the variant's index, so the names must stand in the order of Part::Kind.
constexpr std::string_view kPartNames[] = {"StreamStart",      "TranscriptDelta", "TranscriptPartial", "TranscriptFinal",
                                           "ResponseMetadata", "Finish",          "Raw",               "Error"};
// Catches an alternative added without a name, but compares only the counts: two swapped names
// would still compile.
static_assert(std::size(kPartNames) == std::variant_size_v<Part::Kind>);

// Writes its own key, so it must be called inside an open object. No segments gives an empty
// array.
void write_segments(JsonWriter& w, const std::vector<TranscriptionSegment>& segments) {
  w.key("segments").begin_array();
  for (const auto& s : segments)
    w.begin_object().member("text", s.text).member("start_second", s.start_second).member("end_second", s.end_second).end_object();
  w.end_array();
}

// These overloads write members only; the caller opens and closes the object around them. A new
// kind needs its own overload.
void write_part_fields(JsonWriter& w, const Part::StreamStart& p) { w.member("warnings", p.warnings); }

void write_part_fields(JsonWriter& w, const Part::TranscriptDelta& p) {
  w.member("id", p.id, IfAbsent::Null).member("delta", p.delta);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Null);
}

void write_part_fields(JsonWriter& w, const Part::TranscriptPartial& p) {
  w.member("id", p.id, IfAbsent::Null).member("text", p.text);
  w.member("start_second", p.start_second, IfAbsent::Null);
  w.member("duration_in_seconds", p.duration_in_seconds, IfAbsent::Null);
  w.member("channel_index", p.channel_index, IfAbsent::Null);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Null);
}

void write_part_fields(JsonWriter& w, const Part::TranscriptFinal& p) {
  w.member("id", p.id, IfAbsent::Null).member("text", p.text);
  w.member("start_second", p.start_second, IfAbsent::Null);
  w.member("end_second", p.end_second, IfAbsent::Null);
  w.member("channel_index", p.channel_index, IfAbsent::Null);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Null);
}

void write_part_fields(JsonWriter& w, const Part::Finish& p) {
  w.member("text", p.text);
  write_segments(w, p.segments);
  w.member("language", p.language, IfAbsent::Null);
  w.member("duration_in_seconds", p.duration_in_seconds, IfAbsent::Null);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Null);
}

void write_part_fields(JsonWriter& w, const Part::Raw& p) { w.member("raw_value", p.raw_value); }
void write_part_fields(JsonWriter& w, const Part::Error& p) { w.member("error", p.error); }

}  // namespace

std::string serialize_transcription_result(const TranscriptionResult& r) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().member("text", r.text);
  write_segments(w, r.segments);
  w.member("language", r.language, IfAbsent::Null);
  w.member("duration_in_seconds", r.duration_in_seconds, IfAbsent::Null);
  w.member("warnings", r.warnings);
  w.member("request", r.request, IfAbsent::Null);
  w.key("response");
  serialize_response_metadata(r.response, ResponseMetadataForm::Transcription, w);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.end_object();
  return out;
}

std::string serialize_transcription_stream_part(const TranscriptionStreamPart& part) {
  std::string out;
  JsonWriter w(out);
  // A TranscriptDelta has index 1, so one with delta "hi" and nothing else gives
  // {"TranscriptDelta":{"id":null,"delta":"hi","provider_metadata":null}}.
  w.begin_object().key(kPartNames[part.value.index()]);
  std::visit(
      [&](const auto& p) {
        // ResponseMetadata has no write_part_fields overload: its serializer writes the whole
        // object, so opening one here as well would break the JSON.
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, ResponseMetadata>) {
          serialize_response_metadata(p, ResponseMetadataForm::Transcription, w);
        } else {
          w.begin_object();
          write_part_fields(w, p);
          w.end_object();
        }
      },
      part.value);
  w.end_object();
  return out;
}

}  // namespace drelvo::core
