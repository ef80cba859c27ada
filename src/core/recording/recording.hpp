// One recorded call as a JSON Lines recording keeps it, and the readers that
// `mock_replay` uses to load recordings back, one line at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/prompt.hpp"
#include "core/recording/records.hpp"

namespace drelvo::core {

class JsonReader;

struct InputRecord {
  std::vector<LanguageModelPromptMessage> prompt;
  Json options;  // the call options as recorded, sensitive values redacted; may be null
};

struct Recording {
  std::uint32_t schema = 1;
  std::string call_id;
  std::string recorded_at;  // UTC, "2024-01-02T03:04:05.006Z"; kept as text
  InputRecord input;
  ProviderRecord provider;
  std::vector<HttpExchange> exchanges;
  OutcomeRecord outcome;
  bool complete = false;
  bool transport_closed = false;
  std::optional<std::string> session_id;  // with `step`, only for calls in a session
  std::optional<std::uint32_t> step;
  // Set once the call's begin event has reached the recording (a recording
  // made by a later event is a placeholder until then); not written.
  bool begun = false;
  // Every credential the call's requests sent, replaced wherever it shows
  // in the recording when it is written; not written.
  std::vector<std::string> credentials;
};

// One line of a recordings text.
Recording parse_recording(std::string_view text);

// "pending", "success", "error", "incomplete", "cancelled".
std::string_view outcome_status_name(OutcomeStatus status);

void read_json(JsonReader& r, OutcomeStatus& out);
void read_json(JsonReader& r, ProviderRecord& out);
void read_json(JsonReader& r, HttpRecord& out);
void read_json(JsonReader& r, ResponseRecord& out);
void read_json(JsonReader& r, TimingRecord& out);
void read_json(JsonReader& r, HttpExchange& out);
void read_json(JsonReader& r, OutcomeRecord& out);
void read_json(JsonReader& r, InputRecord& out);
void read_json(JsonReader& r, Recording& out);
void from_json_value(const Json& v, OutcomeStatus& out);
void from_json_value(const Json& v, ProviderRecord& out);
void from_json_value(const Json& v, HttpRecord& out);
void from_json_value(const Json& v, ResponseRecord& out);
void from_json_value(const Json& v, TimingRecord& out);
void from_json_value(const Json& v, HttpExchange& out);
void from_json_value(const Json& v, OutcomeRecord& out);
void from_json_value(const Json& v, InputRecord& out);

}  // namespace drelvo::core

namespace drelvo::core {

// The recording as one compact JSON line, line feed included.
std::string recording_json_line(const Recording& recording);
// The same with every credential of the call replaced by "[REDACTED]"
// wherever it shows: prompt, options, bodies, error texts.
std::string redacted_recording_json_line(const Recording& recording);
// The recording itself redacted so (for recordings kept in memory); its
// credentials are dropped afterwards.
void redact_recording_credentials(Recording& recording);

}  // namespace drelvo::core
