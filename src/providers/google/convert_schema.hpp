// JSON Schema, as callers write it for tool parameters and response
// formats, rewritten into the OpenAPI-style subset generateContent accepts.
#pragma once

#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::google {

// Deepest schema nesting converted; deeper input is refused, not recursed into.
inline constexpr int kMaxSchemaDepth = 128;
// Most "$ref"s inlined into one schema; more is refused.
inline constexpr int kMaxSchemaReferences = 1000;

// Null means "no schema" (an empty object schema at the root). Local
// "$ref"s are inlined; a recursive or unresolvable one is cut, with a
// warning added to `warnings` (when given). Throws CoreError
// InvalidArgument when the schema nests deeper than kMaxSchemaDepth or
// inlines more than kMaxSchemaReferences references.
core::Json convert_json_schema_to_gemini(const core::Json& schema, bool is_root,
                                         std::vector<core::Warning>* warnings = nullptr);

// A schema as a request carries it: in the service's subset (for
// "responseSchema" and a declaration's "parameters"), or, when the subset
// cannot say what the caller's schema says, the caller's JSON Schema itself
// (for "responseJsonSchema" and "parametersJsonSchema").
struct GeminiSchema {
  core::Json schema;  // null: no schema (an empty object schema)
  bool json_schema = false;
};

// The subset when the conversion loses nothing the subset could say (only
// annotations, "additionalProperties": false and the keywords the subset
// lacks are left out); else the caller's schema, with a "$ref" that has
// other members beside it wrapped in a one-entry "anyOf", which the service
// asks for. Warnings of the subset's conversion join `warnings` only when
// the subset is sent. Throws as convert_json_schema_to_gemini.
GeminiSchema gemini_schema(const core::Json& schema, std::vector<core::Warning>* warnings = nullptr);

// The entries of a "type" list other than the string "null".
std::vector<const core::Json*> collect_non_null_types(std::span<const core::Json> types);
// False only for an object whose "type" is the string "null".
bool is_non_null_schema(const core::Json& schema);
std::vector<const core::Json*> collect_non_null_schemas(std::span<const core::Json> schemas);

// {"type": t} for each t, in order.
std::vector<core::Json> google_type_alternatives(std::span<const core::Json* const> types);

}  // namespace drelvo::providers::google
