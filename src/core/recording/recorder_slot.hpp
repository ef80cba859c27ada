// The process-wide recorder slot and the call ids of recorded calls.
#pragma once

#include <memory>
#include <string>

#include "core/recording/recorder.hpp"

namespace drelvo::core {

// Replaces (or, with nullptr, empties) the installed recorder. Releasing the
// old one may wait for it to finish writing.
void install_recorder(std::shared_ptr<Recorder> recorder);
std::shared_ptr<Recorder> current_recorder();

// "call-{nanoseconds since the epoch}-{process-wide counter}".
std::string new_call_id();

// A record that knows only the two ids (key source "unknown").
ProviderRecord new_provider_record(std::string provider, std::string model_id);

}  // namespace drelvo::core
