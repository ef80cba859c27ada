// The result of transcribing a file and the parts a live transcription
// session yields, with their JSON writers. Absent values are written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/media/media_results.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/warning.hpp"

namespace drelvo::core {

struct TranscriptionSegment {
  std::string text;
  double start_second = 0;
  double end_second = 0;
};

struct TranscriptionResult {
  using Request = MediaRequest<std::string>;  // the body as text, unlike the speech request's JSON value
  std::string text;
  std::vector<TranscriptionSegment> segments;
  std::optional<std::string> language;
  std::optional<double> duration_in_seconds;
  std::vector<Warning> warnings;
  std::optional<Request> request;
  ResponseMetadata response;  // timestamp, model_id, headers, body
  std::optional<MediaProviderMetadata> provider_metadata;
};

struct TranscriptionStreamPart {
  struct StreamStart {
    std::vector<Warning> warnings;
  };
  struct TranscriptDelta {
    std::optional<std::string> id;
    std::string delta;
    std::optional<MediaProviderMetadata> provider_metadata;
  };
  // A partial transcript carries a duration where a final one carries an end.
  struct TranscriptPartial {
    std::optional<std::string> id;
    std::string text;
    std::optional<double> start_second;
    std::optional<double> duration_in_seconds;
    std::optional<std::uint32_t> channel_index;
    std::optional<MediaProviderMetadata> provider_metadata;
  };
  struct TranscriptFinal {
    std::optional<std::string> id;
    std::string text;
    std::optional<double> start_second;
    std::optional<double> end_second;
    std::optional<std::uint32_t> channel_index;
    std::optional<MediaProviderMetadata> provider_metadata;
  };
  struct Finish {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::optional<std::string> language;
    std::optional<double> duration_in_seconds;
    std::optional<MediaProviderMetadata> provider_metadata;
  };
  struct Raw {
    Json raw_value;
  };
  struct Error {
    Json error;
  };
  // `ResponseMetadata` is written with timestamp, model_id, headers and body.
  using Kind = std::variant<StreamStart, TranscriptDelta, TranscriptPartial, TranscriptFinal, ResponseMetadata, Finish,
                            Raw, Error>;
  Kind value;
};

std::string serialize_transcription_result(const TranscriptionResult& result);
std::string serialize_transcription_stream_part(const TranscriptionStreamPart& part);

}  // namespace drelvo::core
