"""Strict checks of request bodies against the services' own SDK types.

The SDKs' request types are the truth about what each service accepts; the
module never imports them. Where a type would let an unknown member through
(TypedDicts, pydantic models that allow or ignore extras), the checks here
refuse it, at any depth:

    check_request("openai", body)            # raises AssertionError naming the path

`conformance` (one walker over TypedDicts, pydantic models, unions, literals
and containers) serves openai, anthropic, cohere and mistralai; google-genai's
models forbid extras themselves; Bedrock's body goes through botocore's
ParamValidator over the Converse service model.
"""

import base64
import collections.abc
import enum
import functools
import json
import types
import typing

import pydantic
import typing_extensions

_NONE = type(None)


class Mismatch(list):
    """The problems found, each "path: what"."""


def _strip(tp):
    """The type without Annotated, Required, NotRequired or ReadOnly."""
    while True:
        origin = typing_extensions.get_origin(tp)
        if origin is typing_extensions.Annotated:
            tp = typing_extensions.get_args(tp)[0]
        elif origin in (typing_extensions.Required, typing_extensions.NotRequired, typing.Required,
                        typing.NotRequired, typing_extensions.ReadOnly):
            tp = typing_extensions.get_args(tp)[0]
        else:
            return tp


def _alias(tp):
    """A wire name given in Annotated metadata (`PropertyInfo(alias=...)`, `FieldMetadata(alias=...)`)."""
    while typing_extensions.get_origin(tp) in (typing_extensions.Annotated, typing_extensions.Required,
                                               typing_extensions.NotRequired, typing.Required, typing.NotRequired):
        if typing_extensions.get_origin(tp) is typing_extensions.Annotated:
            for meta in tp.__metadata__:
                alias = getattr(meta, "alias", None)
                if isinstance(alias, str):
                    return alias
        tp = typing_extensions.get_args(tp)[0]
    return None


def _required(tp, total):
    while True:
        origin = typing_extensions.get_origin(tp)
        if origin in (typing_extensions.Required, typing.Required):
            return True
        if origin in (typing_extensions.NotRequired, typing.NotRequired):
            return False
        if origin is typing_extensions.Annotated:
            tp = typing_extensions.get_args(tp)[0]
            continue
        return total


@functools.lru_cache(maxsize=None)
def _struct_fields(tp):
    """{wire name: (type, required)} of a TypedDict or a pydantic model."""
    fields = {}
    if isinstance(tp, type) and issubclass(tp, pydantic.BaseModel):
        for name, info in tp.model_fields.items():
            annotation = info.annotation
            if info.metadata:
                annotation = typing_extensions.Annotated[(annotation, *info.metadata)]
            wire = info.alias if isinstance(info.alias, str) else (_alias(annotation) or name)
            fields[wire] = (annotation, info.is_required())
        return fields
    hints = typing_extensions.get_type_hints(tp, include_extras=True)
    for name, annotation in hints.items():
        fields[_alias(annotation) or name] = (annotation, _required(annotation, _declaring_total(tp, name)))
    return fields


def _declaring_total(tp, key):
    """The totality of the TypedDict that declares `key` (a subclass's
    totality does not reach the members it inherits)."""
    for base in getattr(tp, "__orig_bases__", ()):
        if typing_extensions.is_typeddict(base) and key in typing_extensions.get_type_hints(base):
            return _declaring_total(base, key)
    return getattr(tp, "__total__", True)


def _is_struct(tp):
    return typing_extensions.is_typeddict(tp) or (isinstance(tp, type) and issubclass(tp, pydantic.BaseModel))


def _literal_members(tp):
    """The literal values a struct's discriminating members ("type", "role") demand."""
    wanted = {}
    for key in ("type", "role"):
        field = _struct_fields(tp).get(key)
        if field:
            inner = _strip(field[0])
            if typing_extensions.get_origin(inner) is typing.Literal:
                wanted[key] = set(typing_extensions.get_args(inner))
    return wanted


def _union_members(tp):
    out = []
    for arm in typing_extensions.get_args(tp):
        arm = _resolve_alias(_strip(arm))
        if typing_extensions.get_origin(arm) in (typing.Union, types.UnionType):
            out.extend(_union_members(arm))
        elif not getattr(arm, "__name__", "").startswith("Unknown"):
            # Open unions' catch-all arms ("UnknownContentChunk") take what
            # no service does.
            out.append(arm)
    return out


def _resolve_alias(tp):
    """A `TypeAliasType` (plain or subscripted) replaced by its value."""
    if isinstance(tp, typing_extensions.TypeAliasType):
        return _strip(tp.__value__)
    origin = typing_extensions.get_origin(tp)
    if isinstance(origin, typing_extensions.TypeAliasType):
        return _strip(origin.__value__[typing_extensions.get_args(tp)])
    return tp


def conformance(value, tp, path="body"):
    """The list of problems of `value` read as `tp`; empty when it fits."""
    tp = _resolve_alias(_strip(tp))
    origin = typing_extensions.get_origin(tp)
    if tp in (typing.Any, object) or isinstance(tp, typing.TypeVar):
        return []
    if tp is _NONE or tp is None:
        return [] if value is None else [f"{path}: expected null, got {value!r:.80}"]
    if origin is typing.Literal:
        allowed = typing_extensions.get_args(tp)
        ok = any(value == a and type(value) is type(a) for a in allowed)
        return [] if ok else [f"{path}: {value!r:.80} is not one of {allowed!r:.200}"]
    if origin in (typing.Union, types.UnionType):
        return _union(value, tp, path)
    if _is_struct(tp):
        return _struct(value, tp, path)
    if isinstance(tp, type) and issubclass(tp, enum.Enum):
        return [] if value in {e.value for e in tp} else [f"{path}: {value!r:.80} is not a {tp.__name__}"]
    container = origin or tp
    if container in (list, tuple, set, frozenset, collections.abc.Iterable, collections.abc.Sequence,
                     collections.abc.MutableSequence) or getattr(container, "__name__", "") == "SequenceNotStr":
        if not isinstance(value, list):
            return [f"{path}: expected an array, got {value!r:.80}"]
        args = typing_extensions.get_args(tp) or (typing.Any,)
        return [m for i, item in enumerate(value) for m in conformance(item, args[0], f"{path}[{i}]")]
    if container in (dict, collections.abc.Mapping, collections.abc.MutableMapping):
        if not isinstance(value, dict):
            return [f"{path}: expected an object, got {value!r:.80}"]
        args = typing_extensions.get_args(tp) or (str, typing.Any)
        return [m for k, v in value.items() for m in conformance(v, args[1], f"{path}.{k}")]
    if tp is bool:
        return [] if isinstance(value, bool) else [f"{path}: expected a boolean, got {value!r:.80}"]
    if tp is int:
        ok = isinstance(value, int) and not isinstance(value, bool)
        return [] if ok else [f"{path}: expected an integer, got {value!r:.80}"]
    if tp is float:
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
        return [] if ok else [f"{path}: expected a number, got {value!r:.80}"]
    if isinstance(tp, type) and issubclass(tp, str):
        return [] if isinstance(value, str) else [f"{path}: expected a string, got {value!r:.80}"]
    if isinstance(tp, type) and tp.__name__ in ("datetime", "date", "Base64FileInput", "FileTypes"):
        return [] if isinstance(value, str) else [f"{path}: expected a string, got {value!r:.80}"]
    if isinstance(tp, type) and tp.__name__ == "Unset":
        return [f"{path}: an unset value cannot be sent"]
    raise TypeError(f"{path}: no rule for the type {tp!r}")


def _struct(value, tp, path):
    if not isinstance(value, dict):
        return [f"{path}: expected an object ({tp.__name__}), got {value!r:.80}"]
    fields = _struct_fields(tp)
    problems = [f"{path}: unknown member {key!r} in {tp.__name__}" for key in value if key not in fields]
    for key, (annotation, required) in fields.items():
        if key in value:
            problems += conformance(value[key], annotation, f"{path}.{key}")
        elif required:
            problems.append(f"{path}: missing member {key!r} of {tp.__name__}")
    return problems


def _union(value, tp, path):
    arms = _union_members(tp)
    attempts = []
    for arm in arms:
        problems = conformance(value, arm, path)
        if not problems:
            return []
        attempts.append((arm, problems))
    # Report the arm the value names by its "type" or "role", else the closest.
    if isinstance(value, dict):
        named = [(arm, p) for arm, p in attempts if _is_struct(arm) and (wanted := _literal_members(arm))
                 and all(value.get(k) in vals for k, vals in wanted.items())]
        if named:
            return min(named, key=lambda a: len(a[1]))[1]
    shaped = [(arm, p) for arm, p in attempts if not p[0].startswith(f"{path}: expected")] or attempts
    return min(shaped, key=lambda a: len(a[1]))[1] if shaped else [f"{path}: empty union"]


def _assert_fits(value, tp, what):
    problems = conformance(value, tp)
    assert not problems, f"{what} refused by the SDK types:\n  " + "\n  ".join(problems[:12])


# ---------------------------------------------------------------------------
# One check per service


def check_openai_chat(body, extra_top_level=()):
    from openai.types.chat import completion_create_params as params
    body = {k: v for k, v in body.items() if k not in extra_top_level}
    tp = params.CompletionCreateParamsStreaming if body.get("stream") else params.CompletionCreateParamsNonStreaming
    _assert_fits(body, tp, "OpenAI chat request")


def check_anthropic_messages(body, beta=False, aws=False):
    if beta:
        from anthropic.types.beta import message_create_params as params
    else:
        from anthropic.types import message_create_params as params
    if aws:
        # The AWS variant sends the same body; its model rides in the body too.
        assert isinstance(body.get("model"), str)
    # The SDK's request types no longer list the sampling settings, which the
    # service still takes from the models that accept sampling (newer models
    # refuse them, and the module leaves them out there with a warning).
    body = dict(body)
    for key, kinds in (("temperature", (int, float)), ("top_p", (int, float)), ("top_k", (int,))):
        if key in body:
            value = body.pop(key)
            assert isinstance(value, kinds) and not isinstance(value, bool), f"Anthropic {key}: {value!r}"
    tp = params.MessageCreateParamsStreaming if body.get("stream") else params.MessageCreateParamsNonStreaming
    _assert_fits(body, tp, "Anthropic Messages request")


def _subset_schemas(body):
    """The OpenAPI-style schemas of a generateContent body, by where they are."""
    config = body.get("generationConfig") or {}
    if "responseSchema" in config:
        yield "generationConfig.responseSchema", config["responseSchema"]
    for tool in body.get("tools") or []:
        for declaration in tool.get("functionDeclarations") or []:
            if declaration.get("parameters") is not None:
                yield f"{declaration.get('name')}.parameters", declaration["parameters"]


def _holds_key(value, key):
    if isinstance(value, dict):
        return key in value or any(_holds_key(v, key) for v in value.values())
    if isinstance(value, list):
        return any(_holds_key(v, key) for v in value)
    return False


def check_gemini_schemas(body, vertex=False):
    """The SDK's rules for the two ways of sending a schema: a schema member
    and its JSON Schema twin exclude each other, a response schema needs a
    JSON response type, and the Gemini API's subset has no
    "additionalProperties" (only Vertex AI takes it)."""
    config = body.get("generationConfig") or {}
    assert not ("responseSchema" in config and "responseJsonSchema" in config), \
        "responseSchema and responseJsonSchema are mutually exclusive"
    if "responseSchema" in config or "responseJsonSchema" in config:
        assert config.get("responseMimeType") == "application/json", "a response schema without a JSON response type"
    for tool in body.get("tools") or []:
        for declaration in tool.get("functionDeclarations") or []:
            both = declaration.get("parameters") is not None and "parametersJsonSchema" in declaration
            assert not both, f"{declaration.get('name')}: parameters and parametersJsonSchema are mutually exclusive"
    if not vertex:
        for where, schema in _subset_schemas(body):
            assert not _holds_key(schema, "additionalProperties"), \
                f"{where}: additionalProperties is only supported on Vertex AI"


def check_gemini(body, vertex=False):
    """A generateContent body: each member read by google-genai's own model
    (whose models forbid unknown members; bytes are base64 as on the wire)."""
    from google.genai import types as g
    members = {
        "contents": list[g.Content],
        "systemInstruction": g.Content,
        "generationConfig": g.GenerationConfig,
        "tools": list[g.Tool],
        "toolConfig": g.ToolConfig,
        "safetySettings": list[g.SafetySetting],
        "cachedContent": str,
        "labels": dict[str, str],
    }
    unknown = [k for k in body if k not in members]
    assert not unknown, f"generateContent request: unknown members {unknown}"
    assert "contents" in body, "generateContent request: no contents"
    for key, value in body.items():
        try:
            pydantic.TypeAdapter(members[key]).validate_json(json.dumps(value))
        except pydantic.ValidationError as e:
            raise AssertionError(f"generateContent request refused by google-genai at {key}:\n{e}") from None
    check_gemini_schemas(body, vertex)


@functools.lru_cache(maxsize=1)
def _converse_operation():
    import botocore.session
    model = botocore.session.get_session().get_service_model("bedrock-runtime")
    return model.operation_model("Converse"), model.operation_model("ConverseStream")


def _decode_blobs(value, shape):
    """The JSON body with its blobs (base64 text on the wire) as bytes, as
    botocore's validator wants them."""
    if shape.type_name == "blob":
        return base64.b64decode(value, validate=True) if isinstance(value, str) else value
    if shape.type_name == "structure" and isinstance(value, dict):
        return {k: _decode_blobs(v, shape.members[k]) if k in shape.members else v for k, v in value.items()}
    if shape.type_name == "list" and isinstance(value, list):
        return [_decode_blobs(v, shape.member) for v in value]
    if shape.type_name == "map" and isinstance(value, dict):
        return {k: _decode_blobs(v, shape.value) for k, v in value.items()}
    return value


def check_converse(body, model_id, stream=False):
    from botocore.validate import ParamValidator
    operation = _converse_operation()[1 if stream else 0]
    shape = operation.input_shape
    assert "modelId" not in body, "Converse request: modelId belongs in the path"
    params = dict(_decode_blobs(body, shape), modelId=model_id)
    report = ParamValidator().validate(params, shape)
    assert not report.has_errors(), "Converse request refused by botocore:\n" + report.generate_report()


@functools.lru_cache(maxsize=1)
def _cohere_chat_fields():
    import inspect
    from cohere.v2.client import V2Client
    hints = typing_extensions.get_type_hints(V2Client.chat, include_extras=True)
    params = inspect.signature(V2Client.chat).parameters
    fields = {name: (hints[name], params[name].default is inspect.Parameter.empty)
              for name in params if name not in ("self", "request_options")}
    fields["stream"] = (bool, False)
    return fields


def check_cohere_chat(body):
    fields = _cohere_chat_fields()
    problems = [f"body: unknown member {k!r}" for k in body if k not in fields]
    problems += [f"body: missing member {k!r}" for k, (_, req) in fields.items() if req and k not in body]
    for key, value in body.items():
        if key in fields:
            problems += conformance(value, fields[key][0], f"body.{key}")
    assert not problems, "Cohere chat request refused by the SDK types:\n  " + "\n  ".join(problems[:12])


def check_mistral_chat(body):
    from mistralai.client.models import ChatCompletionRequest
    _assert_fits(body, ChatCompletionRequest, "Mistral chat request")
    ChatCompletionRequest.model_validate(body)  # the SDK's own validators too


# xAI serves the Chat Completions API; its request is OpenAI's type.
def check_request(family, body, *, model_id=None, stream=False, beta=False):
    if family in ("openai", "azure", "xai", "deepseek", "compatible"):
        check_openai_chat(body)
    elif family in ("anthropic", "anthropic_aws"):
        check_anthropic_messages(body, beta=beta, aws=family == "anthropic_aws")
    elif family in ("google", "vertex"):
        check_gemini(body, vertex=family == "vertex")
    elif family == "bedrock":
        check_converse(body, model_id, stream)
    elif family == "cohere":
        check_cohere_chat(body)
    elif family == "mistral":
        check_mistral_chat(body)
    else:
        raise ValueError(family)
