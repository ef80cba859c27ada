// Whether a JSON Schema already meets the rules OpenAI-shaped services set
// for "strict": true (structured outputs), so that a request can ask for
// strict decoding without the service refusing the schema. The schema is
// only read, never rewritten: a caller's optional field stays optional.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::common {

// None when the schema meets the rules; otherwise the first rule it breaks,
// in words that name the place (a JSON pointer such as "#/properties/city").
// The rules: the root is an object schema; every object schema has
// "additionalProperties": false and lists each of its properties in
// "required"; "$ref" stands alone; only the keywords and string formats
// the services document for strict schemas appear; every schema but an
// "anyOf" has a "type", an object "properties", an array "items". Then the
// sizes: at most 10 levels of nested objects, 5,000 object properties and
// 1,000 enum values in all, 120,000 characters of property names,
// definition names, enum and const values together, and 15,000 characters
// for a string enum of more than 250 values.
std::optional<std::string> strict_schema_violation(const core::Json& schema);

// Whether a response format with `schema` goes with "strict": true: when
// `asked` (the caller's "strictJsonSchema", true unless set false) and the
// schema meets the rules. A schema that does not is sent with "strict":
// false and a warning naming the rule and the provider option
// `{options_key}.strictJsonSchema` that asks for this without one.
bool strict_decoding(const core::Json& schema, bool asked, std::string_view options_key,
                     std::vector<core::Warning>& warnings);

}  // namespace drelvo::providers::common
