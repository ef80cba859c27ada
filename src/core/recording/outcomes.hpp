// The outcome records a recorder is given at the end of a call.
#pragma once

#include "core/model/core_error.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/usage.hpp"
#include "core/recording/records.hpp"

namespace drelvo::core {

struct GenerateResult;

// Status success with the unified finish reason's name and the usage as JSON.
OutcomeRecord outcome_from_success(const FinishReason& finish_reason, const Usage& usage);
OutcomeRecord outcome_from_result(const GenerateResult& result);
// Status error with the error's display text; cancelled, and nothing else,
// for an aborted call.
OutcomeRecord outcome_from_error(const CoreError& error);
OutcomeRecord outcome_with_status(OutcomeStatus status);

}  // namespace drelvo::core
