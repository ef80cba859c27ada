"""The services' documented rules for the JSON schemas a request carries,
beyond what their SDKs' request types check:

    problems("openai", body)    # [] when every schema in the body is accepted

- OpenAI-shaped services, for a schema sent with "strict": true (a response
  format or a function tool): the root is an object schema; every object
  sets "additionalProperties": false and lists all its properties in
  "required"; "$ref" stands alone; no keyword outside the documented set;
  every schema but an "anyOf" has a "type", an object "properties", an
  array "items". The sizes: at most 10 levels of nested objects (followed
  through "$ref"), 5,000 object properties and 1,000 enum values in all,
  120,000 characters of property names, definition names, enum and const
  values, and 15,000 characters for a string enum of more than 250 values.
- Anthropic (direct, on AWS) and Bedrock: a tool's input schema has
  "type": "object" at its root.
- Gemini and Vertex AI, the OpenAPI-style subset ("responseSchema", a
  declaration's "parameters"): an OBJECT has non-empty "properties", an
  ARRAY has "items"; enum values are strings.
- Gemini and Vertex AI, JSON Schema ("responseJsonSchema",
  "parametersJsonSchema"): "$ref" has only "$" members beside it; enum values
  are strings or numbers; a cycle of references (through "#/$defs/..." or
  the root "#") runs through a property that is not required.
"""

import json

OPENAI_SHAPED = {"openai", "azure", "xai", "deepseek", "compatible"}
GEMINI = {"google", "vertex"}
OBJECT_TOOLS = {"anthropic", "anthropic_aws", "bedrock"}

STRICT_KEYWORDS = {"type", "properties", "required", "additionalProperties", "items", "anyOf", "enum", "const",
                   "description", "title", "$defs", "definitions", "$ref", "format", "pattern", "minimum", "maximum",
                   "exclusiveMinimum", "exclusiveMaximum", "multipleOf", "minItems", "maxItems"}
STRICT_FORMATS = {"date-time", "time", "date", "duration", "email", "hostname", "ipv4", "ipv6", "uuid"}


def problems(family, body):
    if family in OPENAI_SHAPED:
        return [p for where, schema in strict_schemas(body) for p in strict_problems(schema, where)]
    if family in OBJECT_TOOLS:
        return [f"{where}: the tool input is not an object schema" for where, schema in object_tool_schemas(body)
                if not (isinstance(schema, dict) and schema.get("type") == "object")]
    if family in GEMINI:
        out = []
        for where, schema, json_schema in gemini_schemas(body):
            out += (json_schema_problems if json_schema else subset_problems)(schema, where)
        return out
    return []


# ---------------------------------------------------------------------------
# OpenAI strict schemas


def strict_schemas(body):
    rf = body.get("response_format") or {}
    if rf.get("type") == "json_schema" and rf["json_schema"].get("strict") is True:
        yield "response_format", rf["json_schema"]["schema"]
    for i, tool in enumerate(body.get("tools") or []):
        function = tool.get("function") or {}
        if function.get("strict") is True:
            yield f"tools[{i}]", function.get("parameters")


def strict_problems(schema, where, path="#", root=True):
    out = strict_shape_problems(schema, where, path, root)
    if root and isinstance(schema, dict):
        out += strict_size_problems(schema, where)
    return out


def _names(kind, name):
    return kind == name or (isinstance(kind, list) and name in kind)


def strict_shape_problems(schema, where, path="#", root=True):
    at = f"{where} {path}"
    if not isinstance(schema, dict):
        return [f"{at}: not a schema object"]
    out = [f"{at}: {key!r} is not allowed under strict" for key in schema if key not in STRICT_KEYWORDS]
    if "$ref" in schema:
        return out + ([f"{at}: $ref with other members"] if len(schema) > 1 else [])
    kind = schema.get("type")
    if root and kind != "object":
        out.append(f"{at}: the root is not an object schema")
    if "format" in schema and schema["format"] not in STRICT_FORMATS:
        out.append(f"{at}: format {schema['format']!r} is not allowed under strict")
    if _names(kind, "object") or "properties" in schema:
        if schema.get("additionalProperties") is not False:
            out.append(f"{at}: an object without additionalProperties false")
        if "properties" not in schema:
            out.append(f"{at}: an object without properties")
        missing = set(schema.get("properties", {})) - set(schema.get("required", []))
        if missing:
            out.append(f"{at}: properties not required: {sorted(missing)}")
    if kind is None and "anyOf" not in schema:
        out.append(f"{at}: a schema without a type")
    if _names(kind, "array") and "items" not in schema:
        out.append(f"{at}: an array without items")
    for key, sub in schema.get("properties", {}).items():
        out += strict_shape_problems(sub, where, f"{path}/properties/{key}", False)
    if "items" in schema:
        out += strict_shape_problems(schema["items"], where, f"{path}/items", False)
    for i, sub in enumerate(schema.get("anyOf", [])):
        out += strict_shape_problems(sub, where, f"{path}/anyOf/{i}", False)
    for defs in ("$defs", "definitions"):
        for key, sub in schema.get(defs, {}).items():
            out += strict_shape_problems(sub, where, f"{path}/{defs}/{key}", False)
    return out


def _subschemas(node):
    """(path suffix, schema) of the schemas directly inside `node`."""
    for key, sub in (node.get("properties") or {}).items():
        yield f"/properties/{key}", sub
    if isinstance(node.get("items"), dict):
        yield "/items", node["items"]
    for i, sub in enumerate(node.get("anyOf") or []):
        yield f"/anyOf/{i}", sub


def strict_size_problems(schema, where):
    out = []
    totals = {"properties": 0, "enum": 0, "chars": 0}

    def size(value):
        return len(value) if isinstance(value, str) else len(json.dumps(value))

    def count(node, path):
        if not isinstance(node, dict):
            return
        totals["properties"] += len(node.get("properties") or {})
        totals["chars"] += sum(len(k) for k in node.get("properties") or {})
        values = node.get("enum")
        if isinstance(values, list):
            totals["enum"] += len(values)
            chars = sum(size(v) for v in values)
            totals["chars"] += chars
            if len(values) > 250 and all(isinstance(v, str) for v in values) and chars > 15000:
                out.append(f"{where} {path}: a string enum of {len(values)} values has {chars} characters")
        if "const" in node:
            totals["chars"] += size(node["const"])
        for suffix, sub in _subschemas(node):
            count(sub, path + suffix)
        for defs in ("$defs", "definitions"):
            for key, sub in (node.get(defs) or {}).items():
                totals["chars"] += len(key)
                count(sub, f"{path}/{defs}/{key}")

    def levels(node, following):
        """Nested object levels from `node` down, through "$ref", a cycle counted once."""
        if not isinstance(node, dict):
            return 0
        ref = node.get("$ref")
        if isinstance(ref, str):
            if ref in following or not ref.startswith("#"):
                return 0
            target = schema
            for token in [t for t in ref[1:].split("/") if t]:
                target = target.get(token.replace("~1", "/").replace("~0", "~"), {}) if isinstance(target, dict) else {}
            return levels(target, following | {ref})
        below = max([levels(sub, following) for _, sub in _subschemas(node)], default=0)
        return below + (1 if _names(node.get("type"), "object") or "properties" in node else 0)

    count(schema, "#")
    if totals["properties"] > 5000:
        out.append(f"{where}: {totals['properties']} object properties in all")
    if totals["enum"] > 1000:
        out.append(f"{where}: {totals['enum']} enum values in all")
    if totals["chars"] > 120000:
        out.append(f"{where}: {totals['chars']} characters of names and values")
    depth = levels(schema, frozenset())
    if depth > 10:
        out.append(f"{where}: objects nested {depth} levels deep")
    return out


def object_tool_schemas(body):
    for i, tool in enumerate(body.get("tools") or []):
        if "input_schema" in tool:
            yield f"tools[{i}]", tool["input_schema"]
    for i, tool in enumerate((body.get("toolConfig") or {}).get("tools") or []):
        if "toolSpec" in tool:
            yield f"toolConfig.tools[{i}]", tool["toolSpec"]["inputSchema"]["json"]


# ---------------------------------------------------------------------------
# Gemini and Vertex AI


def gemini_schemas(body):
    config = body.get("generationConfig") or {}
    for key in ("responseSchema", "responseJsonSchema"):
        if key in config:
            yield key, config[key], key == "responseJsonSchema"
    for tool in body.get("tools") or []:
        for declaration in tool.get("functionDeclarations") or []:
            for key in ("parameters", "parametersJsonSchema"):
                if declaration.get(key) is not None:
                    yield f"{declaration['name']}.{key}", declaration[key], key == "parametersJsonSchema"


def subset_problems(schema, where, path="#"):
    at = f"{where} {path}"
    if not isinstance(schema, dict):
        return []
    out = []
    if str(schema.get("type", "")).upper() == "OBJECT" and not schema.get("properties"):
        out.append(f"{at}: properties: should be non-empty for OBJECT type")
    if str(schema.get("type", "")).upper() == "ARRAY" and "items" not in schema:
        out.append(f"{at}: items: missing field for ARRAY type")
    if any(not isinstance(v, str) for v in schema.get("enum", [])):
        out.append(f"{at}: enum values must be strings")
    for key, sub in (schema.get("properties") or {}).items():
        out += subset_problems(sub, where, f"{path}/properties/{key}")
    if "items" in schema:
        out += subset_problems(schema["items"], where, f"{path}/items")
    for i, sub in enumerate(schema.get("anyOf") or []):
        out += subset_problems(sub, where, f"{path}/anyOf/{i}")
    return out


def json_schema_problems(schema, where):
    out = []

    def walk(node, path):
        if isinstance(node, list):
            for i, sub in enumerate(node):
                walk(sub, f"{path}/{i}")
            return
        if not isinstance(node, dict):
            return
        if "$ref" in node and any(not k.startswith("$") for k in node):
            out.append(f"{where} {path}: $ref with non-$ members beside it")
        enum = node.get("enum")
        if isinstance(enum, list) and any(isinstance(v, bool) or not isinstance(v, (str, int, float)) for v in enum):
            out.append(f"{where} {path}: enum values must be strings or numbers")
        for key, sub in node.items():
            if key not in ("enum", "const", "default", "examples"):
                walk(sub, f"{path}/{key}")

    walk(schema, "#")
    out += [f"{where}: {p}" for p in required_cycles(schema)]
    return out


def _refs(node, required_only):
    """The "$ref"s reached from a schema; with `required_only`, only through
    required properties (and items, alternatives)."""
    if isinstance(node, list):
        return {r for sub in node for r in _refs(sub, required_only)}
    if not isinstance(node, dict):
        return set()
    found = {node["$ref"]} if isinstance(node.get("$ref"), str) else set()
    for key, sub in node.items():
        if key == "properties" and isinstance(sub, dict):
            required = set(node.get("required") or []) if required_only else set(sub)
            found |= {r for name, s in sub.items() if name in required for r in _refs(s, required_only)}
        elif key in ("items", "anyOf", "oneOf", "allOf", "prefixItems", "additionalProperties"):
            found |= _refs(sub, required_only)
    return found


def required_cycles(schema):
    defs = {"#": schema}
    defs.update({f"#/$defs/{k}": v for k, v in (schema.get("$defs") or {}).items()})
    defs.update({f"#/definitions/{k}": v for k, v in (schema.get("definitions") or {}).items()})

    def reach(start, required_only):
        seen, todo = set(), [start]
        while todo:
            for ref in _refs(defs.get(todo.pop(), {}), required_only):
                if ref not in seen:
                    seen.add(ref)
                    todo.append(ref)
        return seen

    return [f"{name} refers back to itself through required properties only"
            for name in defs if name in reach(name, True)]
