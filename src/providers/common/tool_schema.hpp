// JSON schemas as the services take them: tools' input schemas and response
// formats alike.
#pragma once

#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::providers::common {

// A root "$ref" (what a self-referencing pydantic model gives) replaced by
// the schema it names, the root's other members ("$defs" among them, for
// the references inside) kept; any other schema as it is. Services want an
// object schema at the root, and strict decoding a "$ref" that stands alone.
core::Json inline_root_ref(const core::Json& schema);

// For services that take a tool's input only as a JSON object: throws
// CoreError InvalidArgument, naming the tool and `service`, when the root
// of `schema` says it is something else (a "type" other than "object", or
// alternatives, an enum or a const without one).
void require_object_input_schema(const core::Json& schema, std::string_view tool_name, std::string_view service);

}  // namespace drelvo::providers::common
