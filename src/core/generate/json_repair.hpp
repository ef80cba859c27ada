// Repair of model output that was meant to be one JSON value: keeps the
// longest prefix that can be closed, drops what follows, and appends the
// missing closing quotes, brackets, braces and literal endings.
#pragma once

#include <string>
#include <string_view>

namespace drelvo::core {

// Never fails; the result is not guaranteed to be JSON.
std::string repair_json(std::string_view text);

}  // namespace drelvo::core
