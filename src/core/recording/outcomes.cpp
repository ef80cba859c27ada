#include "core/recording/outcomes.hpp"

#include <nlohmann/json.hpp>

#include "core/model/generate_result.hpp"

namespace drelvo::core {

OutcomeRecord outcome_from_success(const FinishReason& finish_reason, const Usage& usage) {
  OutcomeRecord o;
  o.status = OutcomeStatus::Success;
  o.finish_reason = finish_reason_to_string(finish_reason.unified);
  o.usage = usage_to_value(usage);
  return o;
}

OutcomeRecord outcome_from_result(const GenerateResult& result) {
  return outcome_from_success(result.finish_reason, result.usage);
}

OutcomeRecord outcome_from_error(const CoreError& error) {
  // An aborted call is one its caller ended (a dropped or closed stream,
  // Ctrl-C): cancelled, as a stream dropped between two parts is, whichever
  // wait the abort reached first.
  if (error.kind() == CoreErrorKind::Aborted) return outcome_with_status(OutcomeStatus::Cancelled);
  OutcomeRecord o;
  o.status = OutcomeStatus::Error;
  o.error = error.display();
  return o;
}

OutcomeRecord outcome_with_status(OutcomeStatus status) {
  OutcomeRecord o;
  o.status = status;
  return o;
}

}  // namespace drelvo::core
