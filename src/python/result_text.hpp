// Writing a call's result as the JSON text that a Python method returns.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "core/model/core_error.hpp"

namespace drelvo::python {

// Runs the writer; its failure is reported as "serialize result: {}" of the
// JSON-parse kind, not turned into a panic.
template <class F>
std::string write_result(F&& write) {
  try {
    return std::forward<F>(write)();
  } catch (const core::CoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw core::CoreError::json_parse(std::string("serialize result: ") + e.what());
  }
}

}  // namespace drelvo::python
