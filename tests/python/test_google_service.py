"""drelvo.google and drelvo.vertex against a local stand-in for the
generateContent services: both URL forms, what goes on the wire, how answers
and event streams read, and how faults surface."""

import base64
import inspect
import json
import os
import subprocess
import sys

import pytest

import drelvo
from google_stand_in import USAGE, GoogleStandIn, Reply, candidate, error_body, response

KEY = "AIza-secret-7f3a"
TOKEN = "ya29.secret-token-91"
VERTEX_PATH = "/v1beta1/projects/my-proj/locations/us-central1/publishers/google/models/gemini-2.5-flash"


@pytest.fixture
def service():
    with GoogleStandIn() as s:
        yield s


def gemini(service, model_id="gemini-2.5-flash"):
    return drelvo.google(KEY, model_id, base_url=service.base_url + "/v1beta/")


def vertex(service, model_id="gemini-2.5-flash"):
    base = service.base_url + "/v1beta1/projects/my-proj/locations/us-central1/publishers/google"
    return drelvo.vertex(TOKEN, "my-proj", "us-central1", model_id, base_url=base)


def stream_parts(model, prompt='"hi"', opts=None):
    return [json.loads(p) for p in model.stream_text(prompt, opts)]


def kinds(parts):
    return [next(iter(p)) for p in parts]


@pytest.mark.parametrize("fn, params, required", [
    (drelvo.google, ["api_key", "model_id", "base_url"], 2),
    (drelvo.vertex, ["access_token", "project", "location", "model_id", "base_url"], 4),
])
def test_factory_signatures(fn, params, required):
    sig = list(inspect.signature(fn).parameters.values())
    assert [p.name for p in sig] == params
    assert [p.default for p in sig][required:] == [None] * (len(params) - required)
    names = list(drelvo.__all__)
    assert names.index("deepseek") < names.index("google") < names.index("vertex") < names.index("anthropic_aws")


@pytest.mark.parametrize("host", ["gemini", "vertex"])
def test_generate_on_both_url_forms(service, host):
    model = gemini(service) if host == "gemini" else vertex(service)
    opts = {"temperature": 0.5, "max_output_tokens": 50, "headers": {"x-trace": "1"}}
    r = json.loads(model.generate_text('[{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}]',
                                       json.dumps(opts)))
    assert r["text"] == "You said: Hi"
    assert r["finish_reason"] == {"unified": "stop", "raw": "STOP"}
    assert r["usage"]["input_tokens"]["total"] == 12
    assert r["usage"]["input_tokens"]["cache_read"] == 4
    assert r["usage"]["input_tokens"]["no_cache"] == 8
    assert r["usage"]["output_tokens"]["total"] == 8
    key = "google" if host == "gemini" else "googleVertex"
    assert list(r["provider_metadata"][key]) == ["promptFeedback", "groundingMetadata", "urlContextMetadata",
                                                 "safetyRatings", "usageMetadata", "finishMessage"]
    assert r["provider_metadata"][key]["usageMetadata"]["thoughtsTokenCount"] == 3
    assert r["response"]["id"] == "resp-1"

    (sent,) = service.received
    assert sent.headers["x-trace"] == "1"
    assert sent.headers["content-type"] == "application/json"
    if host == "gemini":
        assert sent.path == "/v1beta/models/gemini-2.5-flash:generateContent"
        assert sent.headers["x-goog-api-key"] == KEY
        assert "authorization" not in sent.headers
        assert r["response"]["model_id"] is None
    else:
        assert sent.path == VERTEX_PATH + ":generateContent"
        assert sent.headers["authorization"] == "Bearer " + TOKEN
        assert "x-goog-api-key" not in sent.headers
        assert r["response"]["model_id"] == "gemini-stand-in-001"
        assert r["response"]["timestamp"].endswith("GMT")  # the answer's Date header, as sent
    body = sent.json()
    assert list(body) == ["contents", "systemInstruction", "generationConfig"]
    assert body["contents"] == [{"role": "user", "parts": [{"text": "Hi"}]}]
    assert body["systemInstruction"] == {"parts": [{"text": "Be brief."}]}
    assert body["generationConfig"] == {"maxOutputTokens": 50, "temperature": 0.5}


def test_tools_and_json_schema_on_the_wire(service):
    opts = {"tools": [{"type": "function", "name": "weather", "description": "Weather of a city",
                       "input_schema": {"type": "object", "properties": {"city": {"type": "string", "minLength": 1}},
                                        "required": ["city"], "additionalProperties": False}}],
            "tool_choice": {"type": "tool", "toolName": "weather"}}
    gemini(service).generate_text('"Weather?"', json.dumps(opts))
    schema = {"type": "object", "properties": {"when": {"type": ["string", "null"], "format": "date-time"}}}
    gemini(service).generate_text('"When?"', json.dumps({"response_format": {"Json": {"schema": schema}}}))
    tools_body, json_body = (s.json() for s in service.received)
    (declaration,) = tools_body["tools"][0]["functionDeclarations"]
    assert declaration["name"] == "weather"
    assert declaration["description"] == "Weather of a city"
    assert declaration["parameters"]["properties"] == {"city": {"type": "string", "minLength": 1}}
    assert "additionalProperties" not in declaration["parameters"]
    assert tools_body["toolConfig"] == {"functionCallingConfig": {"mode": "ANY", "allowedFunctionNames": ["weather"]}}
    config = json_body["generationConfig"]
    assert config["responseMimeType"] == "application/json"
    assert config["responseSchema"]["properties"]["when"] == {"anyOf": [{"type": "string"}], "nullable": True,
                                                              "format": "date-time"}


def test_generate_reads_thoughts_calls_images_and_sources(service):
    image = base64.b64encode(b"\x89PNG fake").decode()
    grounding = {"groundingChunks": [{"web": {"uri": "https://example.com/a", "title": "A"}}]}
    parts = [{"text": "planning", "thought": True, "thoughtSignature": "sig-1"},
             {"text": "Here you are."},
             {"functionCall": {"name": "weather", "args": {"city": "Paris"}}, "thoughtSignature": "sig-2"},
             {"inlineData": {"mimeType": "image/png", "data": image}}]
    for _ in range(2):
        service.queue(Reply(body=response(parts, groundingMetadata=grounding)))
    r = json.loads(gemini(service).generate_text('"Hi"'))
    assert r["text"] == "Here you are."
    assert r["reasoning_text"] == "planning"
    assert [(c["tool_name"], c["input"]) for c in r["tool_calls"]] == [("weather", {"city": "Paris"})]
    assert r["finish_reason"]["unified"] == "tool-calls"
    assert [s["url"] for s in r["sources"]] == ["https://example.com/a"]
    assert len(r["files"]) == 1

    v = json.loads(vertex(service).generate_text('"Hi"'))
    assert v["text"] == "planningHere you are."  # Vertex reads thought text as ordinary text
    assert v["files"] == []


def test_stream_reads_chunks(service):
    image = "A" * (5 << 20)  # an image answer: megabytes of base64 in one event
    service.queue(Reply(events=[
        {"candidates": [candidate([{"text": "hmm", "thought": True, "thoughtSignature": "sig-t"}], None)],
         "responseId": "r-1", "modelVersion": "gemini-x"},
        {"candidates": [candidate([{"text": "Hel"}, {"text": "lo"}], None)]},
        {"candidates": [candidate([{"functionCall": {"name": "f", "args": {"a": 1}}, "thoughtSignature": "sig-f"},
                                   {"functionCall": {"id": "own-id", "name": "g"}}], None)]},
        {"candidates": [candidate([{"inlineData": {"mimeType": "image/png", "data": image}}], None)]},
        {"candidates": [candidate([], "STOP", groundingMetadata={"groundingChunks": [
            {"web": {"uri": "https://example.com/a", "title": "A"}}, {"web": {"uri": "https://example.com/a"}}]})],
         "usageMetadata": USAGE},
    ]))
    parts = stream_parts(gemini(service))
    assert kinds(parts) == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "TextDelta",
        "ToolInputStart", "ToolInputDelta", "ToolInputEnd", "ToolCall",
        "ToolInputStart", "ToolInputDelta", "ToolInputEnd", "ToolCall",
        "TextEnd", "File", "Source", "Finish"]
    assert parts[1]["ResponseMetadata"]["id"] == "r-1"
    assert parts[3]["ReasoningDelta"]["provider_metadata"] == {"google": {"thoughtSignature": "sig-t"}}
    calls = [p["ToolCall"] for p in parts if "ToolCall" in p]
    assert [(c["tool_call_id"], c["tool_name"], c["input"]) for c in calls] == [
        ("call-2", "f", {"a": 1}), ("own-id", "g", {})]
    assert calls[0]["provider_metadata"] == {"google": {"thoughtSignature": "sig-f"}}
    assert len(json.dumps(parts[17]["File"])) > (5 << 20)
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "tool-calls", "raw": "STOP"}
    assert finish["usage"]["output_tokens"]["total"] == 8
    (sent,) = service.received
    assert sent.path == "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse"


def test_vertex_stream(service):
    parts = stream_parts(vertex(service), '"Hello there"')
    assert "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p) == "You said: Hello there"
    assert parts[1]["ResponseMetadata"]["timestamp"].endswith("GMT")
    assert parts[-1]["Finish"]["provider_metadata"]["googleVertex"]["usageMetadata"]["promptTokenCount"] == 12
    (sent,) = service.received
    assert sent.path == VERTEX_PATH + ":streamGenerateContent?alt=sse"
    assert sent.headers["authorization"] == "Bearer " + TOKEN


@pytest.mark.parametrize("host", ["gemini", "vertex"])
def test_malformed_chunk_mid_stream(service, host):
    service.queue(Reply(events=[{"candidates": [candidate([{"text": "a"}], None)]}, "not json",
                                {"candidates": [candidate([{"text": "never"}], "STOP")]}]))
    parts = stream_parts(gemini(service) if host == "gemini" else vertex(service))
    assert kinds(parts) == ["StreamStart", "TextStart", "TextDelta", "Error", "TextEnd", "Finish"]
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"


@pytest.mark.parametrize("reason, unified", [("SAFETY", "content-filter"), ("IMAGE_SAFETY", "content-filter"),
                                             ("MAX_TOKENS", "length"), ("MALFORMED_FUNCTION_CALL", "error"),
                                             ("OTHER", "other")])
def test_finish_reasons(service, reason, unified):
    service.queue(Reply(body={"candidates": [candidate([], reason, finishMessage="blocked")],
                              "promptFeedback": {"blockReason": "SAFETY"}}))
    r = json.loads(gemini(service).generate_text('"Hi"'))
    assert r["finish_reason"] == {"unified": unified, "raw": reason}
    assert r["provider_metadata"]["google"]["finishMessage"] == "blocked"
    assert r["provider_metadata"]["google"]["promptFeedback"] == {"blockReason": "SAFETY"}


def test_openai_shape_and_objects(service):
    from openai.types.chat import ChatCompletion, ChatCompletionChunk
    for model in (gemini(service), vertex(service)):
        completion = ChatCompletion.model_validate_json(model.generate_text_as_openai('"Hi"'))
        assert completion.choices[0].message.content == "You said: Hi"
        assert completion.choices[0].finish_reason == "stop"
        chunks = [ChatCompletionChunk.model_validate_json(c) for c in model.stream_text_as_openai('"Hi"')]
        assert "".join(c.choices[0].delta.content or "" for c in chunks if c.choices) == "You said: Hi"
        obj = json.loads(model.generate_object('"Where?"', json.dumps({"response_format": {"Json": {}}})))
        assert obj["object"] == {"city": "Paris"}


@pytest.mark.parametrize("host", ["gemini", "vertex"])
def test_service_errors_raise(service, host):
    service.queue(Reply(400, error_body(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.")))
    service.queue(Reply(200, {"candidates": []}))
    model = gemini(service) if host == "gemini" else vertex(service)
    with pytest.raises(drelvo.APICallError) as info:
        model.generate_text('"Hi"', json.dumps({"max_retries": 0}))
    assert info.value.status == 400
    assert info.value.provider_code == "INVALID_ARGUMENT"
    assert "API key not valid" in str(info.value)
    with pytest.raises(drelvo.InvalidResponseDataError, match="no candidates in response"):
        model.generate_text('"Hi"')


@pytest.mark.parametrize("project, location, message", [
    ("my-proj", "x.evil.example/", "Vertex location"),
    ("my-proj", "US-CENTRAL1", "Vertex location"),
    ("my-proj", "", "Vertex location"),
    ("my-proj/../x", "us-central1", "Vertex project"),
    ("My Project", "us-central1", "Vertex project"),
])
def test_vertex_refuses_bad_project_or_location(project, location, message):
    with pytest.raises(drelvo.InvalidArgumentError, match=message):
        drelvo.vertex(TOKEN, project, location, "gemini-2.5-flash")


def test_vertex_default_hosts_and_legacy_project():
    for location in ("global", "us", "eu", "europe-west4"):
        drelvo.vertex(TOKEN, "example.com:my-proj", location, "gemini-2.5-flash")


@pytest.mark.parametrize("model_id", ["", "../secrets", "models/./x", "a//b"])
def test_model_ids_that_cannot_be_paths(model_id):
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.google(KEY, model_id)
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.vertex(TOKEN, "p", "global", model_id)


def test_key_and_token_stay_out_of_logs(service):
    code = (
        "import drelvo\n"
        f"m = drelvo.google({KEY!r}, 'gemini-2.5-flash', {service.base_url!r})\n"
        "m.generate_text('\"hi\"')\n"
        f"v = drelvo.vertex({TOKEN!r}, 'p', 'global', 'gemini-2.5-flash', {service.base_url!r})\n"
        "list(v.stream_text('\"hi\"'))\n"
    )
    env = dict(os.environ, DRELVO_LOG="trace", DRELVO_LOG_BODY="1", NO_COLOR="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "generateContent" in done.stderr
    assert KEY not in done.stderr and TOKEN not in done.stderr
