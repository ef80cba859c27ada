#include "core/media/audio_options.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {

constexpr FieldInfo kSpeechCallOptionsFields[] = {
    required<&SpeechCallOptions::text>("text"),
    optional<&SpeechCallOptions::voice>("voice"),
    optional<&SpeechCallOptions::output_format>("output_format"),
    optional<&SpeechCallOptions::instructions>("instructions"),
    optional<&SpeechCallOptions::speed>("speed"),
    optional<&SpeechCallOptions::language>("language"),
    optional<&SpeechCallOptions::provider_options>("provider_options"),
    optional<&SpeechCallOptions::headers>("headers"),
    defaulted<&SpeechCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kSpeechCallOptions{"struct SpeechCallOptions", kSpeechCallOptionsFields};

constexpr FieldInfo kTranscriptionCallOptionsFields[] = {
    required<&TranscriptionCallOptions::audio>("audio"),
    required<&TranscriptionCallOptions::media_type>("media_type"),
    optional<&TranscriptionCallOptions::provider_options>("provider_options"),
    optional<&TranscriptionCallOptions::headers>("headers"),
    defaulted<&TranscriptionCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kTranscriptionCallOptions{"struct TranscriptionCallOptions", kTranscriptionCallOptionsFields};

constexpr FieldInfo kInputAudioFormatFields[] = {
    required<&InputAudioFormat::format_type>("format_type"),
    optional<&InputAudioFormat::rate>("rate"),
};
constexpr RecordInfo kInputAudioFormat{"struct InputAudioFormat", kInputAudioFormatFields};

}  // namespace

void read_json(JsonReader& r, SpeechCallOptions& out) { read_record(r, &out, kSpeechCallOptions); }
void read_json(JsonReader& r, TranscriptionCallOptions& out) { read_record(r, &out, kTranscriptionCallOptions); }
void read_json(JsonReader& r, InputAudioFormat& out) { read_record(r, &out, kInputAudioFormat); }
void from_json_value(const Json& v, InputAudioFormat& out) { record_from_value(v, &out, kInputAudioFormat); }
SpeechCallOptions parse_speech_call_options(std::string_view text) { return read_document<SpeechCallOptions>(text); }
TranscriptionCallOptions parse_transcription_call_options(std::string_view text) {
  return read_document<TranscriptionCallOptions>(text);
}

}  // namespace drelvo::core
