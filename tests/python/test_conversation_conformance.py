"""One table of ordinary conversations, run through every language-model
family against its loopback stand-in. Every request body a family sends is
checked, strictly, against its service's own SDK request types, and never
holds a null in a content array; what a service cannot carry ends in an
error raised before anything is sent or in a warning, never silently.

A (row, family) pair that is known to fail is marked in XFAIL, strictly, so
that it turns red once it passes."""

import base64
import json

import pytest

import drelvo
from conversation_families import (CODE_INPUT, FAMILIES, MCP_INPUT, REGISTRY_FAMILIES, SEARCH_INPUT, URL_INPUT, Answer,
                                   Run, RowTable, pdf_base64, png_base64, tool_message, user)

FAMILIES = {**FAMILIES, **REGISTRY_FAMILIES}

WEATHER = {"type": "function", "name": "weather", "description": "Weather of a city",
           "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}
TOOLS = {"tools": [WEATHER]}

PARIS = ("call_1", "weather", {"city": "Paris"})
LYON = ("call_2", "weather", {"city": "Lyon"})


# ---------------------------------------------------------------------------
# Rows: each takes a Run; `applies` says which families have what it needs.

ROWS = RowTable()
row = ROWS.row


@row("tool-loop")
def tool_loop(run):
    """The README's loop: a call, its object result, the answer, a second turn."""
    messages = [user("What is the weather in Paris?")]
    r = run.answer(Answer(calls=[PARIS]), messages, TOOLS)
    assert [(c["tool_call_id"], c["tool_name"], c["input"]) for c in r["tool_calls"]] == [PARIS]
    messages += r["response_messages"]
    messages.append(tool_message(("call_1", {"city": "Paris", "sky": "sunny"}, {})))
    r = run.answer(Answer(text="It is sunny in Paris."), messages, TOOLS)
    assert r["text"] == "It is sunny in Paris."
    assert "sunny" in run.last_text()
    messages += r["response_messages"] + [user("And tomorrow?")]
    r = run.answer(Answer(text="Sunny again."), messages, TOOLS)
    assert r["text"] == "Sunny again."
    assert "It is sunny in Paris." in run.last_text()


def parallel_calls(run, split):
    messages = [user("Weather in Paris and Lyon?")]
    r = run.answer(Answer(calls=[PARIS, LYON]), messages, TOOLS)
    assert [c["input"]["city"] for c in r["tool_calls"]] == ["Paris", "Lyon"]
    messages += r["response_messages"]
    results = [("call_1", {"sky": "sunny"}, {}), ("call_2", {"sky": "rainy"}, {})]
    messages += [tool_message(x) for x in results] if split else [tool_message(*results)]
    run.answer(Answer(text="Sunny and rainy."), messages, TOOLS)
    sent = run.last_text()
    assert "sunny" in sent and "rainy" in sent


@row("parallel-calls-one-tool-message")
def parallel_one(run):
    parallel_calls(run, split=False)


@row("parallel-calls-two-tool-messages")
def parallel_two(run):
    parallel_calls(run, split=True)


def holds_member(value, key, wanted):
    if isinstance(value, dict):
        return value.get(key) == wanted or any(holds_member(v, key, wanted) for v in value.values())
    if isinstance(value, list):
        return any(holds_member(v, key, wanted) for v in value)
    return False


@row("tool-result-error")
def tool_result_error(run):
    messages = [user("Weather in Atlantis?"), {"role": "assistant", "content": [
        {"type": "tool_call", "tool_call_id": "call_1", "tool_name": "weather", "input": {"city": "Atlantis"}}]},
        tool_message(("call_1", {"error": "no such city"}, {"is_error": True}))]
    run.answer(Answer(text="It does not exist."), messages, TOOLS)
    assert "no such city" in run.last_text()
    if run.family.tool_error_marker:
        assert holds_member(run.last_body(), *run.family.tool_error_marker)


MEDIA = {
    "image-base64": lambda: {"type": "file_base64", "data": png_base64(), "media_type": "image/png"},
    "image-url": lambda: {"type": "file_url", "url": "https://example.com/cat.png", "media_type": "image/png"},
    "pdf-base64": lambda: {"type": "file_base64", "data": pdf_base64(), "media_type": "application/pdf",
                           "filename": "report.pdf"},
    "pdf-url": lambda: {"type": "file_url", "url": "https://example.com/report.pdf", "media_type": "application/pdf"},
    "pdf-base64-named": lambda: {"type": "file_base64", "data": pdf_base64(), "media_type": "application/pdf",
                                 "filename": "q3_report.final (draft).pdf"},
}


def media_row(kind):
    def run_media(run):
        part = MEDIA[kind]()
        messages = [{"role": "user", "content": [{"type": "text", "text": "Describe this."}, part]}]
        try:
            r = run.answer(Answer(text="A picture."), messages)
        except (drelvo.UnsupportedFunctionalityError, drelvo.InvalidArgumentError):
            return  # refused before anything is sent
        carried = (part.get("data") or part.get("url")) in run.last_text()
        assert carried or any("Unsupported" in w for w in r["warnings"]), f"{kind} dropped without a word"
    return run_media


for _kind in MEDIA:
    row(f"user-{_kind}")(media_row(_kind))


# Continuing a conversation with the answer's own response messages.

def client_calls(result, options):
    """The calls of the caller's own tools (the service ran the others)."""
    names = {t["name"] for t in options.get("tools", []) if t["type"] == "function"}
    return [c for c in result["tool_calls"] if c["tool_name"] in names]


def continued(run, answer, options, stream):
    messages = [user("Hello")]
    r = run.answer(answer, messages, options, stream)
    assert r["response_messages"], "the answer gave no response message"
    messages += r["response_messages"]
    for call in client_calls(r, options):
        messages.append(tool_message((call["tool_call_id"], {"sky": "sunny"}, {})))
    messages.append(user("Go on."))
    run.answer(Answer(text="Going on."), messages, options)
    return r


def continue_row(what, stream):
    def run_continue(run):
        family = run.family
        if what == "text":
            continued(run, Answer(text="Hello there."), {}, stream)
            assert "Hello there." in run.last_text()
        elif what == "reasoning":
            options = {"reasoning": "medium"}
            continued(run, Answer(reasoning=("Thinking hard.", "sig-abc"), text="Done."), options, stream)
            if family.signed_reasoning:
                assert "sig-abc" in run.last_text()
            if family.returns_reasoning:
                assert "Thinking hard." in run.last_text(), "the reasoning did not go back"
        elif what == "tool-call":
            continued(run, Answer(text="Let me look.", calls=[PARIS]), TOOLS, stream)
            assert "call_1" in run.last_text() and "sunny" in run.last_text()
        else:
            r = continued(run, Answer(server=what, text="Found it."), family.server_tool_options(what), stream)
            executed = [c for c in r["tool_calls"] if c not in client_calls(r, {})]
            assert executed, "the tool the service ran is not in the answer"
            expected, result = SERVER_RUNS[what]
            if family.name.startswith("anthropic"):
                assert [c["input"] for c in executed] == [expected]
            sent = run.last_text()
            assert json.dumps(list(expected.values())[0]) in sent and result in sent, "the call or its result is lost"
            assert_calls_paired(run.last_body())
    return run_continue


# What the service-run tools of the answers took and gave.
SERVER_RUNS = {"web_search": (SEARCH_INPUT, "https://weather.example/paris"), "code_execution": (CODE_INPUT, "42"),
               "mcp": (MCP_INPUT, "sunny"), "url_context": (URL_INPUT, "fetched")}


def blocks(message, *types):
    content = message.get("content")
    return [b for b in content if isinstance(b, dict) and b.get("type") in types] if isinstance(content, list) else []


def assert_calls_paired(body):
    """Every call goes back with its result: a call the service ran in the
    same turn, a caller's call in the next message."""
    text = json.dumps(body)
    messages = body.get("messages", [])
    for i, message in enumerate(messages):
        content = message.get("content") if isinstance(message.get("content"), list) else []
        ran = [b["id"] for b in blocks(message, "server_tool_use", "mcp_tool_use")]
        results = {b.get("tool_use_id") for b in content if isinstance(b, dict) and b.get("type", "").endswith("_result")}
        assert set(ran) <= results, f"calls without results: {set(ran) - results}"
        calls = {b["id"] for b in blocks(message, "tool_use")}
        answered = {b["tool_use_id"] for b in blocks(messages[i + 1], "tool_result")} if i + 1 < len(messages) else set()
        assert calls <= answered, f"tool_use without tool_result: {calls - answered}"
    for content in body.get("contents", []):
        parts = content.get("parts", [])
        assert sum("executableCode" in p for p in parts) == sum("codeExecutionResult" in p for p in parts), text
        calls = [p["toolCall"].get("id") for p in parts if "toolCall" in p]
        assert calls == [p["toolResponse"].get("id") for p in parts if "toolResponse" in p], text


for _stream in (False, True):
    _mode = "consume-stream" if _stream else "generate"
    for _what in ("text", "reasoning", "tool-call"):
        row(f"continue-after-{_what}-{_mode}",
            (lambda f: f.reasoning) if _what == "reasoning" else (lambda f: True))(continue_row(_what, _stream))
    for _server in ("web_search", "code_execution", "mcp", "url_context"):
        row(f"continue-after-{_server.replace('_', '-')}-{_mode}",
            lambda f, s=_server: s in f.server_tools)(continue_row(_server, _stream))


@row("tool-choice-none-with-calls-in-history")
def tool_choice_none(run):
    messages = [user("Weather in Paris?"), {"role": "assistant", "content": [
        {"type": "tool_call", "tool_call_id": "call_1", "tool_name": "weather", "input": {"city": "Paris"}}]},
        tool_message(("call_1", {"sky": "sunny"}, {})), user("Say it in words, no more tools.")]
    r = run.answer(Answer(text="It is sunny."), messages, dict(TOOLS, tool_choice="none"))
    assert r["text"] == "It is sunny."


@row("top-k")
def top_k(run):
    """A sampling setting not every service has: sent, or named in a warning."""
    r = run.answer(Answer(text="Fine."), [user("Hi")], {"top_k": 40, "temperature": 0.3})
    assert r["text"] == "Fine."
    assert "40" in run.last_text() or "topK" in json.dumps(r["warnings"]), "top_k dropped without a word"


@row("system-messages-and-prefill")
def system_and_prefill(run):
    messages = [{"role": "system", "content": "Be brief."}, {"role": "system", "content": "Answer in English."},
                user("Name a colour."), {"role": "assistant", "content": "The colour is"}]
    run.answer(Answer(text=" blue."), messages)
    sent = run.last_text()
    assert "Be brief." in sent and "Answer in English." in sent and "The colour is" in sent


@row("response-format-json-schema")
def response_format(run):
    schema = {"type": "object", "properties": {"capital_city": {"type": "string"}}, "required": ["capital_city"]}
    options = {"response_format": {"Json": {"schema": schema, "name": "capital"}}}
    r = run.answer(Answer(text='{"capital_city": "Paris"}'), [user("Capital of France?")], options)
    carried = "capital_city" in run.last_text()
    assert carried or any("Unsupported" in w for w in r["warnings"]), "the schema was dropped without a word"


# A self-referencing model (pydantic's `class Node: children: list["Node"]`)
# has a root "$ref" beside "$defs"; services want an object at the root.
NODE = {"$defs": {"Node": {"type": "object", "title": "Node", "additionalProperties": False,
                           "properties": {"name": {"type": "string"},
                                          "children": {"type": "array", "items": {"$ref": "#/$defs/Node"}}},
                           "required": ["name", "children"]}},
        "$ref": "#/$defs/Node"}


def sent_schemas(value):
    """The objects of the body that hold the schema's properties."""
    if isinstance(value, dict):
        here = [value] if "children" in value.get("properties", {}) else []
        return here + [s for v in value.values() for s in sent_schemas(v)]
    if isinstance(value, list):
        return [s for v in value for s in sent_schemas(v)]
    return []


@row("response-format-recursive-root")
def response_format_recursive_root(run):
    options = {"response_format": {"Json": {"schema": NODE, "name": "node"}}}
    r = run.answer(Answer(text='{"name": "a", "children": []}'), [user("A tree, please.")], options)
    assert "beside it" not in json.dumps(r["warnings"])
    body = run.last_body()
    for schema in sent_schemas(body):
        assert "$ref" not in schema and str(schema.get("type", "object")).lower() == "object", schema
    json_schema = body.get("response_format", {}).get("json_schema", {})
    if "strict" in json_schema and run.family.name != "mistral":
        assert json_schema["strict"] is True, r["warnings"]


# Nothing the caller wrote is left out unseen: each part in each role is
# sent, refused before anything is sent (naming the message), or named in a
# warning.

MARK_PNG = b"\x89PNG\r\n\x1a\nMARK-bytes"
MARK_PNG_B64 = base64.b64encode(MARK_PNG).decode()
REFERENCE = {f: "file-MARK-ref" for f in ("openai", "azure", "xai", "mistral", "anthropic", "google", "cohere",
                                          "bedrock")}

# kind: (the part, what of it reaches a request that carries it)
PARTS = {
    "text": ({"type": "text", "text": "MARK-text"}, "MARK-text"),
    "image": ({"type": "image", "image": list(MARK_PNG), "media_type": "image/png"}, MARK_PNG_B64),
    "file": ({"type": "file", "data": list(MARK_PNG), "media_type": "image/png"}, MARK_PNG_B64),
    "file_base64": ({"type": "file_base64", "data": MARK_PNG_B64, "media_type": "image/png"}, MARK_PNG_B64),
    "file_url": ({"type": "file_url", "url": "https://example.com/MARK.png", "media_type": "image/png"}, "MARK.png"),
    "file_reference": ({"type": "file_reference", "media_type": "image/png", "reference": REFERENCE},
                       "file-MARK-ref"),
    "reasoning": ({"type": "reasoning", "text": "MARK-reasoning", "signature": "sig-MARK"}, "MARK-reasoning"),
    "tool_call": ({"type": "tool_call", "tool_call_id": "call_m", "tool_name": "weather",
                   "input": {"city": "MARK-city"}}, "MARK-city"),
    "tool_result": ({"type": "tool_result", "tool_call_id": "call_m", "tool_name": "weather",
                     "result": "MARK-result"}, "MARK-result"),
}
CALL_M = {"role": "assistant", "content": [PARTS["tool_call"][0]]}
RESULT_M = {"role": "tool", "content": [PARTS["tool_result"][0]]}


def with_part(role, kind):
    """A conversation holding the part, and the index of its message; a call
    is answered and a result follows its call, as services want."""
    part = PARTS[kind][0]
    messages = [user("Start.")]
    if kind == "tool_result" and role != "assistant":
        messages.append(CALL_M)
    messages.append({"role": role, "content": [part]})
    index = len(messages) - 1
    if kind == "tool_call" and role == "assistant":
        messages.append(RESULT_M)
    return messages + [user("Go on.")], index


@row("every-part-in-every-role")
def every_part_in_every_role(run):
    run.answer(Answer(text="Fine."), [user("Start."), user("Go on.")], TOOLS)
    for role in ("system", "user", "assistant", "tool"):
        for kind, (_, mark) in PARTS.items():
            if (role, kind) == ("assistant", "reasoning"):
                continue  # an answer's reasoning goes back only where the service takes it
            messages, index = with_part(role, kind)
            sent_before = len(run.family.received(run.server))
            try:
                r = run.answer(Answer(text="Fine."), messages, TOOLS)
            except drelvo.InvalidArgumentError as e:
                assert len(run.family.received(run.server)) == sent_before, "refused after sending"
                run.server.reset()
                if "No provider reference found" in str(e):
                    continue
                assert str(e).startswith(f"invalid argument: prompt[{index}]: "), str(e)
                continue
            except drelvo.UnsupportedFunctionalityError:
                run.server.reset()
                continue
            assert mark in run.last_text() or r["warnings"], f"a {kind} part in a {role} message was left out unseen"


@row("openai-shaped-tool-turn")
def openai_shaped_tool_turn(run):
    """The openai SDK's shape of a tool turn: its members are named in the
    warnings, and the tool's text is sent or refused, never dropped."""
    messages = [user("Weather in Paris?"),
                {"role": "assistant", "content": "", "tool_calls": [
                    {"id": "call_1", "type": "function", "function": {"name": "weather", "arguments": "{}"}}]},
                {"role": "tool", "tool_call_id": "call_1", "content": "21C"}]
    try:
        r = run.answer(Answer(text="It is 21C."), messages, TOOLS)
    except drelvo.InvalidArgumentError as e:
        run.server.reset()
        assert run.family.received(run.server) == []
        assert str(e).startswith("invalid argument: prompt[2]: ") and "a `tool` message" in str(e)
        assert '{"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "call_1"' in str(e)
        assert '"result": "21C"}]}' in str(e)
        return
    assert "21C" in run.last_text()
    features = {w["Unsupported"]["feature"]: w["Unsupported"]["details"] for w in r["warnings"] if "Unsupported" in w}
    assert "`tool_call` part of `content`" in features["prompt[1].tool_calls"]
    assert "`tool_result` part of `content`" in features["prompt[2].tool_call_id"]


# ---------------------------------------------------------------------------
# The table

# (row, family): why it still fails.
XFAIL = {}


def table():
    for name, (fn, applies) in ROWS.items():
        for family in FAMILIES.values():
            if not applies(family):
                continue
            reason = XFAIL.get((name, family.name))
            marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
            yield pytest.param(name, family.name, id=f"{name}-{family.name}", marks=marks)


def null_in_arrays(value, path="body"):
    if isinstance(value, dict):
        return [p for k, v in value.items() for p in null_in_arrays(v, f"{path}.{k}")]
    if isinstance(value, list):
        return [f"{path}[{i}]" if v is None else p for i, v in enumerate(value)
                for p in ([None] if v is None else null_in_arrays(v, f"{path}[{i}]"))]
    return []


@pytest.mark.parametrize("name, family", list(table()))
def test_conversation(name, family):
    family = FAMILIES[family]
    with family.stand_in() as server:
        ROWS[name][0](Run(family, server))
        for request in family.received(server):
            family.check(request)
            assert not null_in_arrays(request.body), f"null in a content array: {null_in_arrays(request.body)}"


def test_every_family_is_in_the_table():
    names = {family for _, family in (p.values for p in table())}
    assert names == {"openai", "azure", "anthropic", "anthropic_aws", "google", "vertex", "bedrock", "cohere",
                     "mistral", "xai", "deepseek", "groq", "cerebras"}
    assert set(XFAIL) <= {p.values for p in table()}


def nested_objects(value):
    """The body, then the objects down its first message's first content item."""
    found = [value]
    for key in ("messages", "contents"):
        if isinstance(value.get(key), list) and value[key]:
            item = value[key][0]
            while isinstance(item, dict):
                found.append(item)
                inner = [v for v in item.values() if isinstance(v, (dict, list)) and v]
                item = inner[0] if inner else None
                if isinstance(item, list):
                    item = item[0]
    return found


@pytest.mark.parametrize("family", list(FAMILIES))
def test_the_sdk_checks_refuse_an_unknown_member_at_any_depth(family):
    family = FAMILIES[family]
    with family.stand_in() as server:
        Run(family, server).answer(Answer(text="Hi"), [{"role": "user", "content": [
            MEDIA["image-base64"](), {"type": "text", "text": "Hello"}]}], TOOLS)
        (request,) = family.received(server)
    family.check(request)
    depths = nested_objects(request.body)
    assert len(depths) >= 3
    for depth in range(len(depths)):
        broken = json.loads(json.dumps(request.body))
        nested_objects(broken)[depth]["unknown_member"] = 1
        with pytest.raises(AssertionError):
            family.check(type(request)(broken, request.headers, request.path))
