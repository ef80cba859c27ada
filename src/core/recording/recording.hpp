// One recorded call as a JSON Lines recording keeps it, and the readers that
// `mock_replay` uses to load recordings back, one line at a time.
#pragma once

#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/recording/records.hpp"

namespace drelvo::core {

class JsonReader;

// "pending", "success", "error", "incomplete", "cancelled".
std::string_view outcome_status_name(OutcomeStatus status);

void read_json(JsonReader& r, OutcomeStatus& out);
void read_json(JsonReader& r, ProviderRecord& out);
void read_json(JsonReader& r, HttpRecord& out);
void read_json(JsonReader& r, ResponseRecord& out);
void read_json(JsonReader& r, TimingRecord& out);
void read_json(JsonReader& r, HttpExchange& out);
void read_json(JsonReader& r, OutcomeRecord& out);
void from_json_value(const Json& v, OutcomeStatus& out);
void from_json_value(const Json& v, ProviderRecord& out);
void from_json_value(const Json& v, HttpRecord& out);
void from_json_value(const Json& v, ResponseRecord& out);
void from_json_value(const Json& v, TimingRecord& out);
void from_json_value(const Json& v, HttpExchange& out);
void from_json_value(const Json& v, OutcomeRecord& out);

}  // namespace drelvo::core
