// A language model for the Python tests: it answers from a script given as
// JSON, counts what its streams hand out, and keeps the options of every
// call. It is wrapped in a `drelvo.Model`, so the tests drive the module's
// own methods and factories with it.
#pragma once

#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/model/core_error.hpp"
#include "python/registration.hpp"

namespace drelvo::python {

// The error described by {"kind": label, "message", "status", "retry_ms",
// "retryable", "provider_code", "response_body", "request_id", "model_type"}
// (every member but "kind" optional).
core::CoreError error_from_description(const core::Json& description);

void add_scripted_model_functions(Registrar& r);

}  // namespace drelvo::python
