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
from typing import Any, Literal, Optional, Union

import pydantic
import pytest

import drelvo
import openai_stand_in as oai
import schema_rules
import sdk_requests
from conversation_families import FAMILIES, KEY, Answer, OpenAIFamily


def deepseek_refusal(request):
    """DeepSeek's answer to a response format it does not take: only
    "json_object", and only with "json" in the prompt."""
    kind = (request.get("response_format") or {}).get("type")
    if kind not in (None, "text", "json_object"):
        return "This response_format type is unavailable now"
    if kind == "json_object" and "json" not in json.dumps(request.get("messages")):
        return "Prompt must contain the word 'json' in some form to use 'response_format' of type 'json_object'."
    return None


class _DeepSeekHandler(oai._Handler):
    def _handle(self, body):
        refusal = deepseek_refusal(json.loads(body or b"{}")) if self.command == "POST" else None
        if refusal is None:
            return super()._handle(body)
        self.owner.received.append(oai.Received(self.command, self.path, {k.lower(): v for k, v in self.headers.items()},
                                                body, self.headers.items()))
        try:
            self.owner.replies.get_nowait()
        except Exception:
            pass
        self._send_json(400, {"error": {"message": refusal, "type": "invalid_request_error"}}, {})


class DeepSeekStandIn(oai.OpenAIStandIn):
    handler_base = _DeepSeekHandler


class DeepSeekFamily(OpenAIFamily):
    name = "deepseek"
    stand_in = DeepSeekStandIn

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
# Families that send JSON mode with the schema in an instruction, and say so.
SCHEMA_IN_PROMPT = {"deepseek"}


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


class Payload(pydantic.BaseModel):
    """A field of any value: a schema without a type."""
    data: Any


class Ticket(pydantic.BaseModel):
    status: Literal["open", "closed", None]


class Price(pydantic.BaseModel):
    amount: float = pydantic.Field(gt=0, lt=100, multiple_of=0.5)
    tags: set[str]


def closed_object(properties):
    return {"type": "object", "properties": properties, "required": list(properties), "additionalProperties": False}


def nested(levels):
    schema, instance = closed_object({"leaf": {"type": "string"}}), {"leaf": "x"}
    for _ in range(levels - 1):
        schema, instance = closed_object({"next": schema}), {"next": instance}
    return schema, instance


# OpenAI's own recursive example, through the root.
ROOT_RECURSION = closed_object({"name": {"type": "string"}, "children": {"type": "array", "items": {"$ref": "#"}}})
LONG_ENUM = closed_object({"code": {"type": "string", "enum": [f"c{i}" for i in range(1001)]}})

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
    "any": (Payload, Payload(data=[1, "a"])),
    "root-recursion": (ROOT_RECURSION, {"name": "a", "children": [{"name": "b", "children": []}]}),
    "null-enum": (Ticket, Ticket(status=None)),
    "exclusive-bounds": (Price, Price(amount=2.5, tags={"a"})),
    "11-levels": nested(11),
    "1001-enum": (LONG_ENUM, {"code": "c1000"}),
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


SUBSET_DROPPED = ("exclusiveMinimum", "exclusiveMaximum", "multipleOf", "uniqueItems")


def dropped_keywords(node, path="#"):
    """(keyword, place) of each keyword the subset has no word for."""
    if isinstance(node, list):
        return [d for i, sub in enumerate(node) for d in dropped_keywords(sub, f"{path}/{i}")]
    if not isinstance(node, dict):
        return []
    found = [(k, path) for k in SUBSET_DROPPED if k in node]
    return found + [d for k, sub in node.items() if k not in ("enum", "const") for d in dropped_keywords(sub, f"{path}/{k}")]


def check_gemini_changes(family, schema, body, result):
    """What the JSON Schema road changed, and what the subset left out, is named in a warning."""
    if family.name in schema_rules.GEMINI:
        for sent in sent_json_schemas(body):
            for path in made_optional(schema, sent):
                assert warned(result, path), f"{path} made optional without a word"
        if len(sent_json_schemas(body)) < len(list(schema_rules.gemini_schemas(body))):
            for keyword, place in dropped_keywords(schema):
                assert warned(result, f"{keyword} at {place}"), f"{keyword} at {place} dropped without a word"


def sent_strict(body):
    rf = body.get("response_format") or {}
    return (rf.get("json_schema") or {}).get("strict")


def root_inlined(schema):
    """The schema as it is sent: a root "$ref" (a self-referencing model's)
    replaced by the definition it names, the root's other members kept."""
    for _ in range(8):
        ref = schema.get("$ref") if isinstance(schema, dict) else None
        if not (isinstance(ref, str) and ref.startswith("#/")):
            break
        target = schema
        for step in ref[2:].split("/"):
            target = target[step.replace("~1", "/").replace("~0", "~")]
        schema = {**target, **{k: v for k, v in schema.items() if k != "$ref"}}
    return schema


def schema_text_in(body, schema):
    """The schema, as compact JSON text, in one of the messages."""
    text = json.dumps(schema, separators=(",", ":"), ensure_ascii=False)
    return any(text in str(m.get("content")) for m in body["messages"])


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
    sent = root_inlined(schema)
    if family.name in SCHEMA_IN_PROMPT:
        # JSON mode, the schema in an instruction that says "json", and a word that it is not enforced.
        assert body["response_format"] == {"type": "json_object"}
        assert schema_text_in(body, sent), body["messages"]
        assert warned(result, "not enforced")
    elif family.name in schema_rules.OPENAI_SHAPED:
        # The caller's schema goes as it is, but for a root reference inlined;
        # strict only when it then meets the rules.
        assert body["response_format"]["json_schema"]["schema"] == sent
        assert sent_strict(body) is (not schema_rules.strict_problems(sent, "")), body["response_format"]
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


@pytest.mark.parametrize("family", ["anthropic", "anthropic_aws", "bedrock"])
def test_a_tool_input_that_is_no_object_is_refused(servers, family):
    family = TABLE_FAMILIES[family]
    server = server_for(servers, family)
    before = len(family.received(server))
    tool = {"type": "function", "name": "record", "input_schema": pydantic.RootModel[list[str]].model_json_schema()}
    prompt = json.dumps([{"role": "user", "content": "Fill it in."}])
    with pytest.raises(drelvo.InvalidArgumentError,
                       match='the input_schema of the tool "record" is not an object schema \\(its root has "type": '
                             '"array"\\); .* takes a tool\'s input only as a JSON object'):
        family.model(server).generate_text(prompt, json.dumps({"tools": [tool]}))
    assert family.received(server)[before:] == []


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
    ("strict nodes have a type", "openai", openai_body(with_member(OBJ, properties={"a": {"title": "A"}})),
     "without a type"),
    ("strict arrays have items", "openai", openai_body(with_member(OBJ, properties={"a": {"type": "array"}})),
     "without items"),
    ("strict objects have properties", "openai",
     openai_body(with_member(OBJ, properties={"a": {"type": "object", "additionalProperties": False}})),
     "without properties"),
    ("strict nesting", "openai", openai_body(nested(11)[0]), "nested 11 levels"),
    ("strict enum values in all", "azure", openai_body(LONG_ENUM), "1001 enum values"),
    ("strict properties in all", "openai",
     openai_body(closed_object({f"p{i}": {"type": "integer"} for i in range(5001)})), "5001 object properties"),
    ("strict characters in all", "openai",
     openai_body(closed_object({f"p{i:060d}": {"type": "integer"} for i in range(2000)})), "characters of names"),
    ("strict long string enum", "openai",
     openai_body(closed_object({"e": {"type": "string", "enum": [f"{i:060d}" for i in range(251)]}})),
     "string enum of 251 values"),
    ("Anthropic tool input is an object", "anthropic",
     {"model": "m", "max_tokens": 1, "messages": [], "tools": [{"name": "f", "input_schema": {
         "$defs": {"A": {"type": "object"}}, "$ref": "#/$defs/A"}}]}, "not an object schema"),
    ("Bedrock tool input is an object", "bedrock",
     {"messages": [], "toolConfig": {"tools": [{"toolSpec": {"name": "f", "inputSchema": {"json": {
         "type": "array", "items": {"type": "string"}}}}}]}}, "not an object schema"),
    ("JSON Schema cycles through the root too", "vertex", gemini_body({"responseJsonSchema": ROOT_RECURSION}),
     "refers back to itself"),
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
    assert not schema_rules.problems("openai", openai_body(nested(10)[0]))
    assert not schema_rules.problems("openai", openai_body(ROOT_RECURSION))
    assert not schema_rules.problems("openai", openai_body(closed_object({"e": {"type": "string", "enum": [
        f"c{i}" for i in range(1000)]}})))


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
