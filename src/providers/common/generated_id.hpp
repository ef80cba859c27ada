// Ids for what a service sent without one of its own, such as a tool call:
// never the same twice in a process, so that a conversation holding many
// answers never holds two calls of one id. Not for anything secret.
#pragma once

#include <string>

namespace drelvo::providers::common {

// Nine letters and digits, counted on from a random start, so that another
// process is unlikely to give the same.
std::string generated_id();

}  // namespace drelvo::providers::common
