"""One table of JSON schemas, as pydantic writes them, through every family
that sends a schema: as the response format and as a function tool's
input schema, blocking and streamed, each against the family's loopback
stand-in. Every request is judged by the service's SDK request types and by
the service's documented schema rules (`schema_rules`); the answer comes
back as the object the schema describes; what a family cannot send is named
in a warning."""

import datetime
import enum
import json
import re
from pathlib import Path
from typing import Literal, Optional, Union

import pydantic
import pytest

import drelvo
import schema_rules
import sdk_requests
from conversation_families import FAMILIES, KEY, Answer, OpenAIFamily


class DeepSeekFamily(OpenAIFamily):
    name = "deepseek"

    def model(self, server):
        return drelvo.deepseek(KEY, "deepseek-chat", base_url=server.base_url)


class CompatibleFamily(OpenAIFamily):
    name = "compatible"

    def model(self, server):
        return drelvo.provider("fireworks", KEY, "accounts/fireworks/models/llama-v3p1-8b-instruct",
                               base_url=server.base_url)


TABLE_FAMILIES = dict(FAMILIES, deepseek=DeepSeekFamily(), compatible=CompatibleFamily())

# Families that send no response format and say so in a warning.
FORMAT_WARNED = {"anthropic", "anthropic_aws", "bedrock"}


# ---------------------------------------------------------------------------
# Fixtures: pydantic models and an instance of each.


class Address(pydantic.BaseModel):
    street: str
    city: str = pydantic.Field(description="The city's name")


class Person(pydantic.BaseModel):
    """Nested models through "$defs", with descriptions and defaults."""
    name: str = pydantic.Field(description="Full name")
    home: Address = pydantic.Field(description="Where they live")
    age: int = 30


class Contact(pydantic.BaseModel):
    email: Optional[str] = None
    office: Optional[Address] = None


class Color(str, enum.Enum):
    RED = "red"
    GREEN = "green"


class Level(enum.IntEnum):
    LOW = 1
    HIGH = 2


class Paint(pydantic.BaseModel):
    color: Color
    level: Level


class Answered(pydantic.BaseModel):
    mood: Literal["happy", "sad"]
    kind: Literal["answer"]


class Cat(pydantic.BaseModel):
    kind: Literal["cat"]
    lives: int


class Dog(pydantic.BaseModel):
    kind: Literal["dog"]
    good: bool


class Owner(pydantic.BaseModel):
    pet: Union[Cat, Dog] = pydantic.Field(discriminator="kind")


class Crowd(pydantic.BaseModel):
    people: list[Address]


class Scores(pydantic.BaseModel):
    scores: dict[str, int]


class Node(pydantic.BaseModel):
    value: int
    children: list["Node"] = []


class Tree(pydantic.BaseModel):
    """Recursion through a required field."""
    label: str
    children: list["Tree"]


class Meeting(pydantic.BaseModel):
    at: datetime.datetime


class Closed(pydantic.BaseModel):
    """Already within OpenAI's strict rules: closed, every field required."""
    model_config = pydantic.ConfigDict(extra="forbid")
    city: str
    population: int


# The README's generate_object schema, as a caller writes it by hand.
README_SCHEMA = {"type": "object", "properties": {"city": {"type": "string"}}}

FIXTURES = {
    "readme": (README_SCHEMA, {"city": "Paris"}),
    "nested-defs": (Person, Person(name="Ada", home=Address(street="1 Rue", city="Paris"))),
    "optional": (Contact, Contact(email="a@b.c")),
    "enums": (Paint, Paint(color=Color.RED, level=Level.HIGH)),
    "literal": (Answered, Answered(mood="happy", kind="answer")),
    "tagged-union": (Owner, Owner(pet=Dog(kind="dog", good=True))),
    "list-of-models": (Crowd, Crowd(people=[Address(street="1 Rue", city="Lyon")])),
    "dict": (Scores, Scores(scores={"a": 1})),
    "recursive": (Node, Node(value=1, children=[Node(value=2)])),
    "recursive-required": (Tree, Tree(label="a", children=[Tree(label="b", children=[])])),
    "date-time": (Meeting, Meeting(at=datetime.datetime(2025, 1, 2, 3, 4, 5))),
    "strict-ready": (Closed, Closed(city="Paris", population=2)),
}


def fixture(name):
    schema, instance = FIXTURES[name]
    if isinstance(schema, dict):
        return schema, instance
    return schema.model_json_schema(), instance.model_dump(mode="json")


# ---------------------------------------------------------------------------
# One run: a family's stand-in stays up for the module.


@pytest.fixture(scope="module")
def servers():
    running = {}
    yield running
    for server in running.values():
        server.stop()


def server_for(servers, family):
    if family.name not in servers:
        servers[family.name] = family.stand_in().__enter__()
    return servers[family.name]


def run(servers, family, options, answer, stream, as_object):
    server = server_for(servers, family)
    before = len(family.received(server))
    server.queue(family.reply(answer, stream))
    model = family.model(server)
    prompt = json.dumps([{"role": "user", "content": "Fill it in."}])
    if stream:
        result = json.loads(model.consume_stream_text(prompt, json.dumps(options)))
    elif as_object:
        result = json.loads(model.generate_object(prompt, json.dumps(options)))
    else:
        result = json.loads(model.generate_text(prompt, json.dumps(options)))
    (request,) = family.received(server)[before:]
    family.check(request)
    assert not schema_rules.problems(family.name, request.body), schema_rules.problems(family.name, request.body)
    return result, request.body


def warned(result, feature):
    return [w for w in result["warnings"] if feature in json.dumps(w)]


def made_optional(caller, sent, path=""):
    """The properties the caller required and the sent schema does not."""
    if isinstance(caller, list) and isinstance(sent, list):
        return [p for i, (c, s) in enumerate(zip(caller, sent)) for p in made_optional(c, s, f"{path}/{i}")]
    if not (isinstance(caller, dict) and isinstance(sent, dict)):
        return []
    out = [f"{path}/properties/{k}" for k in caller.get("required") or [] if k not in (sent.get("required") or [])]
    for key, value in caller.items():
        if key in sent and key != "required":
            out += made_optional(value, sent[key], f"{path}/{key}")
    return out


def sent_json_schemas(body):
    config = body.get("generationConfig") or {}
    declarations = [d for t in body.get("tools") or [] for d in t.get("functionDeclarations") or []]
    found = [d["parametersJsonSchema"] for d in declarations if "parametersJsonSchema" in d]
    return found + ([config["responseJsonSchema"]] if "responseJsonSchema" in config else [])


def check_gemini_changes(family, schema, body, result):
    """What the JSON Schema road changed is named in a warning."""
    if family.name in schema_rules.GEMINI:
        for sent in sent_json_schemas(body):
            for path in made_optional(schema, sent):
                assert warned(result, path), f"{path} made optional without a word"


def sent_strict(body):
    rf = body.get("response_format") or {}
    return (rf.get("json_schema") or {}).get("strict")


@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
@pytest.mark.parametrize("name", list(FIXTURES))
@pytest.mark.parametrize("family", list(TABLE_FAMILIES))
def test_response_format(servers, family, name, stream):
    family = TABLE_FAMILIES[family]
    schema, instance = fixture(name)
    options = {"response_format": {"Json": {"schema": schema, "name": "answer"}}}
    result, body = run(servers, family, options, Answer(text=json.dumps(instance)), stream, as_object=True)
    got = json.loads(result["text"]) if stream else result["object"]
    assert got == instance
    check_gemini_changes(family, schema, body, result)
    if family.name in FORMAT_WARNED:
        assert warned(result, "responseFormat"), "the response format was dropped without a word"
    if family.name in schema_rules.OPENAI_SHAPED:
        # The caller's schema goes as it is; strict only when it already meets the rules.
        assert body["response_format"]["json_schema"]["schema"] == schema
        assert sent_strict(body) is (not schema_rules.strict_problems(schema, "")), body["response_format"]
        assert bool(warned(result, "strict")) is (sent_strict(body) is False)


@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
@pytest.mark.parametrize("name", list(FIXTURES))
@pytest.mark.parametrize("family", list(TABLE_FAMILIES))
def test_tool_definition(servers, family, name, stream):
    family = TABLE_FAMILIES[family]
    schema, instance = fixture(name)
    options = {"tools": [{"type": "function", "name": "record", "description": "Record it", "input_schema": schema}]}
    result, body = run(servers, family, options, Answer(calls=[("call_1", "record", instance)]), stream,
                       as_object=False)
    assert [(c["tool_name"], c["input"]) for c in result["tool_calls"]] == [("record", instance)]
    assert "record" in json.dumps(body)
    check_gemini_changes(family, schema, body, result)


@pytest.mark.parametrize("family", ["openai", "xai"])
def test_strict_is_what_the_caller_asks(servers, family):
    family = TABLE_FAMILIES[family]
    key = "xai" if family.name == "xai" else "openai"
    ready, instance = fixture("strict-ready")
    tool = {"type": "function", "name": "record", "input_schema": ready, "strict": False}
    options = {"response_format": {"Json": {"schema": ready}}, "tools": [tool],
               "provider_options": {key: {"strictJsonSchema": False}}}
    result, body = run(servers, family, options, Answer(text=json.dumps(instance)), False, as_object=True)
    assert sent_strict(body) is False and body["tools"][0]["function"]["strict"] is False
    assert result["warnings"] == []


def test_the_readme_generate_object_example(servers, monkeypatch, capsys):
    family = TABLE_FAMILIES["openai"]
    server = server_for(servers, family)
    readme = Path(__file__).resolve().parents[2] / "README.md"
    (example,) = [b for b in re.findall(r"^```python\n(.*?)^```", readme.read_text(encoding="utf-8"), re.S | re.M)
                  if "generate_object" in b and "response_format" in b]
    openai = drelvo.openai
    monkeypatch.setattr(drelvo, "openai", lambda key, model: openai(key, model, base_url=server.base_url))
    before = len(family.received(server))
    server.queue(family.reply(Answer(text='{"city": "Paris"}'), False))
    exec(compile(example, "README.md", "exec"), {})
    assert "Paris" in capsys.readouterr().out
    (request,) = family.received(server)[before:]
    family.check(request)
    assert not schema_rules.problems("openai", request.body)


# ---------------------------------------------------------------------------
# The checks bite: each rule refuses a body that breaks only it.

OBJ = {"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"], "additionalProperties": False}


def openai_body(schema, strict=True):
    return {"model": "m", "messages": [{"role": "user", "content": "x"}],
            "response_format": {"type": "json_schema", "json_schema": {"name": "r", "schema": schema, "strict": strict}}}


def gemini_body(config=None, declaration=None):
    body = {"contents": [{"role": "user", "parts": [{"text": "x"}]}]}
    if config:
        body["generationConfig"] = dict(config, responseMimeType="application/json")
    if declaration:
        body["tools"] = [{"functionDeclarations": [dict(declaration, name="f")]}]
    return body


def with_member(schema, **members):
    return {**schema, **members}


RULES = [
    # (what, family, body, words in the problem)
    ("strict needs additionalProperties false", "openai",
     openai_body({"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]}),
     "additionalProperties false"),
    ("strict needs every property required", "openai", openai_body(with_member(OBJ, required=[])), "not required"),
    ("strict root is an object", "openai", openai_body({"anyOf": [OBJ]}), "root"),
    ("strict refuses default", "openai",
     openai_body(with_member(OBJ, properties={"a": {"type": "string", "default": "x"}})), "'default'"),
    ("strict $ref stands alone", "openai",
     openai_body(with_member(OBJ, properties={"a": {"$ref": "#/$defs/A", "description": "d"}},
                             **{"$defs": {"A": {"type": "string"}}})), "$ref"),
    ("strict format", "openai", openai_body(with_member(OBJ, properties={"a": {"type": "string", "format": "uri"}})),
     "format"),
    ("strict tools too", "xai",
     {"model": "m", "messages": [], "tools": [{"type": "function", "function": {
         "name": "f", "parameters": {"type": "object"}, "strict": True}}]}, "additionalProperties false"),
    ("subset objects have properties", "google",
     gemini_body({"responseSchema": {"type": "object", "properties": {"m": {"type": "object"}}}}),
     "non-empty for OBJECT"),
    ("subset arrays have items", "vertex",
     gemini_body({"responseSchema": {"type": "object", "properties": {"l": {"type": "array"}}}}), "items"),
    ("subset enums are strings", "vertex",
     gemini_body(declaration={"parameters": {"type": "object", "properties": {
         "l": {"type": "integer", "enum": [1, 2]}}}}), "strings"),
    ("JSON Schema $ref stands alone", "google",
     gemini_body({"responseJsonSchema": {"type": "object", "properties": {"a": {"$ref": "#/$defs/A", "title": "t"}},
                                         "$defs": {"A": {"type": "string"}}}}), "$ref"),
    ("JSON Schema enums", "vertex",
     gemini_body(declaration={"parametersJsonSchema": {"type": "object", "properties": {
         "b": {"enum": [True]}}}}), "strings or numbers"),
    ("JSON Schema cycles only through optional properties", "google",
     gemini_body({"responseJsonSchema": {"$defs": {"N": {"type": "object", "properties": {
         "next": {"$ref": "#/$defs/N"}}, "required": ["next"]}}, "$ref": "#/$defs/N"}}), "refers back to itself"),
]


@pytest.mark.parametrize("what, family, body, words", RULES, ids=[r[0] for r in RULES])
def test_each_schema_rule_bites(what, family, body, words):
    found = schema_rules.problems(family, body)
    assert any(words in p for p in found), found


def test_the_checks_pass_what_the_services_take():
    ready = Closed.model_json_schema()
    assert not schema_rules.problems("openai", openai_body(ready))
    assert not schema_rules.problems("openai", openai_body({"type": "object"}, strict=False))
    node = Node.model_json_schema()
    assert not schema_rules.problems("google", gemini_body({"responseJsonSchema": node}))


SDK_RULES = [
    ("both schema members", "google",
     gemini_body({"responseSchema": {"type": "string"}, "responseJsonSchema": {"type": "string"}}), "exclusive"),
    ("parameters twice", "vertex",
     gemini_body(declaration={"parameters": {"type": "string"}, "parametersJsonSchema": {"type": "string"}}),
     "exclusive"),
    ("no additionalProperties on the Gemini API", "google",
     gemini_body({"responseSchema": {"type": "object", "properties": {"a": {"type": "string"}},
                                     "additionalProperties": False}}), "only supported on Vertex"),
    ("no oneOf in the subset", "vertex", gemini_body({"responseSchema": {"oneOf": [{"type": "string"}]}}), "oneOf"),
    ("no integer enum in the subset", "google",
     gemini_body({"responseSchema": {"type": "integer", "enum": [1]}}), "enum"),
]


@pytest.mark.parametrize("what, family, body, words", SDK_RULES, ids=[r[0] for r in SDK_RULES])
def test_each_sdk_schema_check_bites(what, family, body, words):
    with pytest.raises(AssertionError, match=re.escape(words)):
        sdk_requests.check_request(family, body)
    # Vertex AI takes "additionalProperties" in its subset.
    if "Vertex" in words:
        sdk_requests.check_request("vertex", body)
