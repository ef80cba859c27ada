"""One table of conversations in the shapes programs pass around, run
through every language-model family against its loopback stand-in: each
keeps what the caller wrote. Every text of a system message is sent, never
glued to the next or refused; a system message placed after the
conversation began is kept where it stands, or sent elsewhere with a
warning that names it, or left out quietly when it says nothing; a tool's
text result goes as that text, and its error flag as the service documents
one; the files a model made go back as they came; the ids of calls a
service sent without one are never the same twice; and an error the
service answers with in place of a result never shows the call's key.
Every request body is checked, strictly, against the service's own SDK
request types, as the conversation table checks them."""

import base64
import json

import pytest

import drelvo
import anthropic_stand_in as ant
import google_stand_in as goo
from conversation_families import FAMILIES, REGISTRY_FAMILIES, Answer, RowTable, Run, png_base64, tool_message, user

FAMILIES = {**FAMILIES, **REGISTRY_FAMILIES}

WEATHER = {"type": "function", "name": "weather", "description": "Weather of a city",
           "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}
TOOLS = {"tools": [WEATHER]}

# Families of the Chat Completions dialect, which takes "systemMessageMode".
CHAT_DIALECT = {"openai", "azure", "deepseek", "groq", "cerebras"}
# Services that may answer with a call and no id of its own.
IDLESS = {"google", "vertex", "mistral"}
# Services that answer with files (images) beside the text.
FILE_ANSWERS = {"google", "vertex"}


def system(content):
    return {"role": "system", "content": content}


def assistant(content):
    return {"role": "assistant", "content": content}


def calls(*cities):
    return assistant([{"type": "tool_call", "tool_call_id": f"call_{i}", "tool_name": "weather", "input": {"city": c}}
                      for i, c in enumerate(cities, 1)])


def strings(value):
    """Every string value of a JSON value."""
    if isinstance(value, dict):
        return [s for v in value.values() for s in strings(v)]
    if isinstance(value, list):
        return [s for v in value for s in strings(v)]
    return [value] if isinstance(value, str) else []


ROWS = RowTable()
row = ROWS.row


# ---------------------------------------------------------------------------
# System messages

SYSTEM_TEXTS = [{"type": "text", "text": "You are terse."}, {"type": "text", "text": "Use metric units."}]


@row("system-message-of-several-texts")
def system_message_of_several_texts(run):
    r = run.answer(Answer(text="400 km."), [system(SYSTEM_TEXTS), user("How far is Lyon from Paris?")])
    sent = run.last_text()
    assert "You are terse." in sent and "Use metric units." in sent
    assert "terse.Use" not in sent, "the texts of a system message were glued together"
    assert r["warnings"] == []


@row("system-message-removed", lambda f: f.name in CHAT_DIALECT)
def system_message_removed(run):
    """A system message the caller removes sends nothing, so nothing of it is refused."""
    content = SYSTEM_TEXTS + [{"type": "file_base64", "data": png_base64(), "media_type": "image/png"}]
    options = {"provider_options": {"openai": {"systemMessageMode": "remove"}}}
    run.answer(Answer(text="Hi."), [system(content), user("Hello")], options)
    assert [m["role"] for m in run.last_body()["messages"]] == ["user"]


BLANK_SYSTEM = {"empty": "", "white space": "  ", "no parts": []}


@row("blank-system-message-after-the-conversation-began")
def blank_system_message_later(run):
    for blank in BLANK_SYSTEM.values():
        r = run.answer(Answer(text="Bye."), [user("Hi"), assistant("Hello."), system(blank), user("Bye")])
        assert r["warnings"] == [], blank
        body = run.last_body()
        assert not body.get("system") and not body.get("systemInstruction"), f"{blank!r} sent as an instruction"
        for message in body.get("messages", []):
            assert message.get("content") != [], f"a turn of nothing: {message}"
        assert "mid-conversation" not in run.family.received(run.server)[-1].headers.get("anthropic-beta", "")


FRENCH = "Answer in French from now on."


# Services that take no two turns of one role in a row, and whose requests
# make the caller's adjacent messages of one role one turn.
ALTERNATING = {"bedrock"}


@row("system-message-after-the-conversation-began")
def system_message_later(run):
    """Kept where it stands, or sent with the instructions and named in a
    warning; where turns must alternate, those around one that moved join."""
    for messages, index in (([user("Hi"), assistant("Hello."), system(FRENCH), user("Bye")], 2),
                            ([user("Hi"), system(FRENCH), user("Bye")], 1)):
        r = run.answer(Answer(text="Au revoir."), messages)
        body = run.last_body()
        turns = body["contents"] if "contents" in body else body["messages"]
        named = [w["Compatibility"] for w in r["warnings"] if "Compatibility" in w]
        if FRENCH in json.dumps(turns):
            assert named == [], named
        else:
            assert FRENCH in json.dumps(body), "the system message was lost"
            assert [w["feature"] for w in named] == [f"prompt[{index}]"], r["warnings"]
            roles = [t["role"] for t in turns]
            if run.family.name in ALTERNATING:
                assert all(a != b for a, b in zip(roles, roles[1:])), f"turns that do not alternate: {roles}"


# ---------------------------------------------------------------------------
# Tool results

@row("tool-results-that-are-text")
def tool_results_that_are_text(run):
    messages = [user("Weather in Paris and Lyon?"), calls("Paris", "Lyon"),
                tool_message(("call_1", "sunny and 21 C", {}), ("call_2", '{"sky": "rainy"}', {}))]
    run.answer(Answer(text="Sunny, and rainy."), messages, TOOLS)
    sent = strings(run.last_body())
    assert "sunny and 21 C" in sent, "a text result was not sent as that text"
    assert '{"sky": "rainy"}' in sent, "a text holding JSON was not sent as that text"


# The services whose requests mark a failed tool's result.
MARKS_FAILURES = {"anthropic", "anthropic_aws", "bedrock", "google", "vertex"}


def failed_results(body):
    """The ids of the tool results a request marks as failed, in each
    service's documented form: Anthropic's "is_error", Bedrock's "status",
    the "error" of a Gemini function response."""
    failed = []
    for message in body.get("messages", []):
        for block in message.get("content") if isinstance(message.get("content"), list) else []:
            if block.get("type") == "tool_result" and block.get("is_error"):
                failed.append(block["tool_use_id"])
            if block.get("toolResult", {}).get("status") == "error":
                failed.append(block["toolResult"]["toolUseId"])
    for content in body.get("contents", []):
        for part in content["parts"]:
            if "error" in part.get("functionResponse", {}).get("response", {}):
                failed.append(part["functionResponse"]["id"])
    return failed


@row("tool-result-error-flag")
def tool_result_error_flag(run):
    messages = [user("Weather in Atlantis and Paris?"), calls("Atlantis", "Paris"),
                tool_message(("call_1", {"error": "no such city"}, {"is_error": True}),
                             ("call_2", {"sky": "sunny"}, {"is_error": False}))]
    run.answer(Answer(text="Atlantis does not exist."), messages, TOOLS)
    assert "no such city" in run.last_text()
    assert failed_results(run.last_body()) == (["call_1"] if run.family.name in MARKS_FAILURES else [])


# ---------------------------------------------------------------------------
# Answers continued: the model's files, and ids of the calls it made

IMAGE = png_base64()
SIGNATURE = base64.b64encode(b"sig-image").decode()


def image_answer(stream):
    parts = [{"text": "Here is a red cat."},
             {"inlineData": {"mimeType": "image/png", "data": IMAGE}, "thoughtSignature": SIGNATURE}]
    if not stream:
        return goo.Reply(body=goo.response(parts))
    return goo.Reply(events=[{"candidates": [goo.candidate([p], None)]} for p in parts] +
                     [{"candidates": [goo.candidate([], "STOP")], "usageMetadata": goo.USAGE}])


def model_turns(body):
    return [c for c in body["contents"] if c["role"] == "model"]


@row("model-image-continued", lambda f: f.name in FILE_ANSWERS)
def model_image_continued(run):
    """Multi-turn image editing: the image the model drew goes back in its
    turn, with its signature, and so does an image the caller wrote there."""
    for stream in (False, True):
        messages = [user("Draw a red cat.")]
        r = run.send(image_answer(stream), messages, stream=stream)
        assert [f["media_type"] for f in r["files"]] == ["image/png"]
        (file,) = [p for m in r["response_messages"] for p in m["content"] if p["type"] == "file_base64"]
        assert (file["data"], file["media_type"]) == (IMAGE, "image/png")
        messages += r["response_messages"] + [user("Make it blue.")]
        run.answer(Answer(text="Done."), messages)
        (turn,) = model_turns(run.last_body())
        assert {"inlineData": {"mimeType": "image/png", "data": IMAGE}, "thoughtSignature": SIGNATURE} in turn["parts"]

    drawn = {"type": "file_base64", "data": IMAGE, "media_type": "image/png"}
    run.answer(Answer(text="A cat."), [user("Draw a cat."), assistant([drawn]), user("What did you draw?")])
    (turn,) = model_turns(run.last_body())
    assert turn["parts"] == [{"inlineData": {"mimeType": "image/png", "data": IMAGE}}]


@row("ids-of-calls-without-one", lambda f: f.name in IDLESS)
def ids_of_calls_without_one(run):
    """Two answers, each with a call the service gave no id: the calls get
    ids of their own, not the same, and their results go back under them."""
    messages = [user("Weather in Paris, then Lyon?")]
    ids = []
    for city, stream in (("Paris", False), ("Lyon", True)):
        r = run.answer(Answer(calls=[(None, "weather", {"city": city})]), messages, TOOLS, stream)
        (call,) = r["tool_calls"]
        ids.append(call["tool_call_id"])
        messages += r["response_messages"] + [tool_message((call["tool_call_id"], {"sky": "sunny"}, {}))]
    assert len(set(ids)) == 2, f"two calls of one id: {ids}"
    run.answer(Answer(text="Sunny in both."), messages, TOOLS)
    for i in ids:
        assert run.last_text().count(json.dumps(i)) >= 2, f"call {i} and its result are not paired"


# ---------------------------------------------------------------------------
# The service's error in place of a result

def error_answers(secret):
    """2xx answers that hold the service's error, the key in its words: in the
    code (the words say the type and code), in the message, in the text of
    an error without either (cut short, the key across the cut) and as xAI
    writes one."""
    return [{"error": {"type": "auth", "code": secret}},
            {"error": {"message": f"Incorrect API key provided: {secret}.", "type": "invalid_request_error",
                       "code": "invalid_api_key"}},
            {"error": {"detail": "x" * 270 + secret + "y" * 60}},
            {"error": f"Incorrect API key provided: {secret}", "code": "invalid-key"}]


def error_event(family, secret):
    """The same error as a stream's first event; none for Bedrock, whose
    stream is no server-sent events."""
    error = {"message": f"Incorrect API key provided: {secret}.", "type": "invalid_request_error", "code": secret}
    if family.name.startswith("anthropic"):
        return ant.Reply(events=[("error", {"type": "error", "error": error})])
    if family.name == "bedrock":
        return None
    return type(family.reply(Answer(text="x"), True))(events=[{"error": error}])


def shown(error):
    return " ".join(str(v) for v in (str(error), error.response_body, error.error_value, error.provider_code))


@row("error-in-place-of-a-result")
def error_in_place_of_a_result(run):
    secret = run.family.secret
    replies = [(type(run.family.reply(Answer(text="x"), False))(body=body), False)
               for body in error_answers(secret)]
    if (event := error_event(run.family, secret)) is not None:
        replies.append((event, True))
    for reply, stream in replies:
        try:
            said = json.dumps(run.send(reply, [user("Hi")], {"max_retries": 0}, stream))
        except drelvo.DrelvoError as e:
            said = shown(e)
        assert secret[:8] not in said, said


# ---------------------------------------------------------------------------
# The table

def table():
    for name, (fn, applies) in ROWS.items():
        for family in FAMILIES.values():
            if applies(family):
                yield pytest.param(name, family.name, id=f"{name}-{family.name}")


@pytest.mark.parametrize("name, family", list(table()))
def test_conversation_keeps_what_was_written(name, family):
    family = FAMILIES[family]
    with family.stand_in() as server:
        ROWS[name][0](Run(family, server))
        for request in family.received(server):
            family.check(request)


def test_every_family_runs_every_row_that_applies():
    assert {family for _, family in (p.values for p in table())} == set(FAMILIES)
    for name, (_, applies) in ROWS.items():
        assert any(applies(f) for f in FAMILIES.values()), name
