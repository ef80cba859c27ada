"""drelvo.google and drelvo.vertex against a local stand-in for the
generateContent services: both URL forms, what goes on the wire, how answers
and event streams read, and how faults surface."""

import base64
import inspect
import json
import os
import re
import subprocess
import sys

import pytest

import drelvo
import sdk_requests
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
    assert r["response"]["model_id"] == "gemini-stand-in-001"  # the answer's modelVersion, on both hosts

    (sent,) = service.received
    assert sent.headers["x-trace"] == "1"
    assert sent.headers["content-type"] == "application/json"
    if host == "gemini":
        assert sent.path == "/v1beta/models/gemini-2.5-flash:generateContent"
        assert sent.headers["x-goog-api-key"] == KEY
        assert "authorization" not in sent.headers
    else:
        assert sent.path == VERTEX_PATH + ":generateContent"
        assert sent.headers["authorization"] == "Bearer " + TOKEN
        assert "x-goog-api-key" not in sent.headers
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
    assert (v["text"], v["reasoning_text"], len(v["files"])) == ("Here you are.", "planning", 1)  # as on the Gemini API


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
    assert [(c["tool_name"], c["input"]) for c in calls] == [("f", {"a": 1}), ("g", {})]
    assert re.fullmatch(r"call-[A-Za-z0-9]{9}", calls[0]["tool_call_id"]) and calls[1]["tool_call_id"] == "own-id"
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


# ---------------------------------------------------------------------------
# Conversations the services accept: every request body below is checked
# strictly against the request types of the official google-genai package
# (the conversation table's check).

def assert_gemini_body(body):
    sdk_requests.check_gemini(body)


def both(service):
    return [("gemini", gemini(service)), ("vertex", vertex(service))]


SIG = {n: base64.b64encode(f"signature-{n}".encode()).decode() for n in range(1, 6)}


def test_files_go_inline_or_by_url(service):
    pdf = base64.b64encode(b"%PDF-1.4 fake").decode()
    prompt = [{"role": "user", "content": [
        {"type": "text", "text": "Compare these."},
        {"type": "file_base64", "data": pdf, "media_type": "application/pdf", "filename": "report.pdf"},
        {"type": "file_url", "url": "https://example.com/clip.mp4", "media_type": "video/mp4"},
        {"type": "image", "image": list(b"\x89PNG"), "media_type": "image/png"},
        {"type": "file_base64", "data": "UEsDBA==", "media_type": "application/zip"}]}]
    for host, model in both(service):
        r = json.loads(model.generate_text(json.dumps(prompt)))
        body = service.received[-1].json()
        assert_gemini_body(body)
        assert body["contents"][0]["parts"][1:] == [
            {"inlineData": {"mimeType": "application/pdf", "data": pdf}},
            {"fileData": {"mimeType": "video/mp4", "fileUri": "https://example.com/clip.mp4"}},
            {"inlineData": {"mimeType": "image/png", "data": base64.b64encode(b"\x89PNG").decode()}}], host
        (warning,) = r["warnings"]
        assert warning["Unsupported"]["feature"] == "file media type application/zip", host


def code_execution_answer():
    return response([
        {"executableCode": {"language": "PYTHON", "code": "print(2 + 2)"}, "thoughtSignature": SIG[1]},
        {"codeExecutionResult": {"outcome": "OUTCOME_OK", "output": "4\n"}, "thoughtSignature": SIG[2]},
        {"toolCall": {"toolType": "URL_CONTEXT", "args": {"urls": ["https://example.com"]}, "id": "srv-1"},
         "thoughtSignature": SIG[3]},
        {"toolResponse": {"toolType": "URL_CONTEXT", "response": {"status": "ok"}, "id": "srv-1"}},
        {"text": "It is 4.", "thoughtSignature": SIG[4]}])


def code_execution_events():
    answer = code_execution_answer()
    parts = answer["candidates"][0]["content"]["parts"]
    return [{"candidates": [candidate(parts[:2], None)], "responseId": "resp-1"},
            {"candidates": [candidate(parts[2:], "STOP")], "usageMetadata": USAGE}]


@pytest.mark.parametrize("road", ["generate", "stream"])
def test_service_run_calls_continue_the_conversation(service, road):
    opts = json.dumps({"tools": [{"type": "provider", "id": "google.code_execution", "name": "code", "args": {}},
                                 {"type": "provider", "id": "google.url_context", "name": "url", "args": {}}]})
    first = [{"role": "user", "content": "What is 2 + 2?"}]
    for host, model in both(service):
        if road == "generate":
            service.queue(Reply(body=code_execution_answer()))
            r = json.loads(model.generate_text(json.dumps(first), opts))
        else:
            service.queue(Reply(events=code_execution_events()))
            r = json.loads(model.consume_stream_text(json.dumps(first), opts))
        # The caller's tool loop has nothing to run.
        assert [c["provider_executed"] for c in r["tool_calls"]] == [True, True], host
        assert [c["tool_name"] for c in r["tool_calls"]] == ["code_execution", "server:URL_CONTEXT"], host
        model.generate_text(json.dumps(first + r["response_messages"] + [{"role": "user", "content": "Thanks"}]), opts)
        body = service.received[-1].json()
        assert_gemini_body(body)
        (turn,) = [c for c in body["contents"] if c["role"] == "model"]
        by_kind = {next(k for k in p if k != "thoughtSignature"): p for p in turn["parts"]}
        assert by_kind["executableCode"] == {"executableCode": {"language": "PYTHON", "code": "print(2 + 2)"},
                                             "thoughtSignature": SIG[1]}, host
        assert by_kind["codeExecutionResult"] == {"codeExecutionResult": {"outcome": "OUTCOME_OK", "output": "4\n"},
                                                  "thoughtSignature": SIG[2]}, host
        assert by_kind["toolCall"] == {"toolCall": {"toolType": "URL_CONTEXT", "args": {"urls": ["https://example.com"]},
                                                    "id": "srv-1"}, "thoughtSignature": SIG[3]}, host
        assert by_kind["toolResponse"] == {"toolResponse": {"toolType": "URL_CONTEXT", "response": {"status": "ok"},
                                                            "id": "srv-1"}}, host
        assert "functionCall" not in by_kind, host


def test_parallel_tool_results_answer_one_turn(service):
    calls = [{"functionCall": {"id": "c1", "name": "weather", "args": {"city": "Paris"}}, "thoughtSignature": SIG[1]},
             {"functionCall": {"id": "c2", "name": "weather", "args": {"city": "Rome"}}}]
    opts = json.dumps({"tools": [{"type": "function", "name": "weather", "input_schema": {
        "type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}]})
    for host, model in both(service):
        service.queue(Reply(body=response(calls)))
        messages = [{"role": "user", "content": "Weather in Paris and Rome?"}]
        result = json.loads(model.generate_text(json.dumps(messages), opts))
        messages += result["response_messages"]
        # The README's loop: one tool message per call, here answered out of order.
        for call in reversed(result["tool_calls"]):
            messages.append({"role": "tool", "content": [{"type": "tool_result", "tool_call_id": call["tool_call_id"],
                                                          "tool_name": call["tool_name"], "result": {"sky": "sunny"}}]})
        model.generate_text(json.dumps(messages), opts)
        body = service.received[-1].json()
        assert_gemini_body(body)
        assert [c["role"] for c in body["contents"]] == ["user", "model", "user"], host
        assert [p["functionResponse"]["id"] for p in body["contents"][2]["parts"]] == ["c1", "c2"], host
        assert body["contents"][1]["parts"][0]["thoughtSignature"] == SIG[1], host


def test_streamed_signatures_continue_as_blocking_ones(service):
    parts = [{"text": "Let me think.", "thought": True, "thoughtSignature": SIG[1]},
             {"text": "Checking the weather."},
             {"text": "", "thoughtSignature": SIG[2]},
             {"functionCall": {"id": "c1", "name": "weather", "args": {"city": "Paris"}}, "thoughtSignature": SIG[3]}]
    opts = json.dumps({"tools": [{"type": "function", "name": "weather", "input_schema": {
        "type": "object", "properties": {"city": {"type": "string"}}}}]})
    first = [{"role": "user", "content": "Weather in Paris?"}]
    model = gemini(service)
    service.queue(Reply(body=response(parts)))
    blocking = json.loads(model.generate_text(json.dumps(first), opts))
    service.queue(Reply(events=[{"candidates": [candidate(parts[:2], None)], "responseId": "r"},
                                {"candidates": [candidate(parts[2:], "STOP")], "usageMetadata": USAGE}]))
    streamed = json.loads(model.consume_stream_text(json.dumps(first), opts))
    turns = []
    for result in (blocking, streamed):
        model.generate_text(json.dumps(first + result["response_messages"]), opts)
        body = service.received[-1].json()
        assert_gemini_body(body)
        turns.append(body["contents"][1])
    assert turns[0] == turns[1]
    assert [p.get("thoughtSignature") for p in turns[1]["parts"]] == [SIG[1], SIG[2], SIG[3]]


def test_blocked_prompt_says_why_on_both_roads(service):
    blocked = {"promptFeedback": {"blockReason": "SAFETY"}, "usageMetadata": {"promptTokenCount": 5}}
    for host, model in both(service):
        service.queue(Reply(body=blocked))
        r = json.loads(model.generate_text('"Hi"'))
        assert r["finish_reason"] == {"unified": "content-filter", "raw": "SAFETY"}, host
        service.queue(Reply(events=[blocked]))
        parts = stream_parts(model)
        assert kinds(parts) == ["StreamStart", "Finish"], host
        assert parts[-1]["Finish"]["finish_reason"] == {"unified": "content-filter", "raw": "SAFETY"}, host


def test_service_errors_inside_streams(service):
    error = error_body(429, "RESOURCE_EXHAUSTED", "Resource has been exhausted (e.g. check quota).")
    for host, model in both(service):
        service.queue(Reply(events=[error]))
        with pytest.raises(drelvo.APICallError) as info:
            list(model.stream_text('"Hi"', json.dumps({"max_retries": 0})))
        assert info.value.provider_code == "RESOURCE_EXHAUSTED", host
        assert info.value.status == 429, host
        service.queue(Reply(events=[{"candidates": [candidate([{"text": "Hel"}], None)]},
                                    error_body(500, "INTERNAL", "Internal error encountered.")]))
        parts = stream_parts(model)
        assert kinds(parts) == ["StreamStart", "TextStart", "TextDelta", "Error", "TextEnd", "Finish"], host
        assert "Internal error encountered." in json.dumps(parts[3]), host


def test_schema_references_are_inlined(service):
    schema = {"$defs": {"City": {"type": "object", "properties": {"name": {"type": "string"}}}},
              "type": "object", "properties": {"home": {"$ref": "#/$defs/City"},
                                               "work": {"anyOf": [{"$ref": "#/$defs/City"}, {"type": "null"}]}}}
    tree = {"$defs": {"Node": {"type": "object", "properties": {"kids": {"type": "array",
                                                                        "items": {"$ref": "#/$defs/Node"}}}}},
            "$ref": "#/$defs/Node"}
    for host, model in both(service):
        r = json.loads(model.generate_text('"Where?"', json.dumps({
            "response_format": {"Json": {"schema": schema}},
            "tools": [{"type": "function", "name": "walk", "input_schema": tree}]})))
        body = service.received[-1].json()
        assert_gemini_body(body)
        assert "$ref" not in json.dumps(body["generationConfig"]), host
        assert body["generationConfig"]["responseSchema"]["properties"]["home"]["properties"] == {
            "name": {"type": "string"}}, host
        # A recursive schema goes whole as JSON Schema, nothing cut; the
        # root's reference inlined, as for every tool.
        (declaration,) = body["tools"][0]["functionDeclarations"]
        assert declaration["parametersJsonSchema"] == dict(tree["$defs"]["Node"], **{"$defs": tree["$defs"]}), host
        assert "parameters" not in declaration, host
        assert r["warnings"] == [], host


@pytest.mark.parametrize("model_id, path", [
    ("publishers/google/models/gemini-2.5-pro", "/v1beta1/projects/my-proj/locations/us-central1/publishers/google/models/gemini-2.5-pro"),
    ("endpoints/1234", "/v1beta1/projects/my-proj/locations/us-central1/endpoints/1234"),
    ("projects/other/locations/europe-west4/publishers/google/models/gemini-2.5-flash",
     "/v1beta1/projects/other/locations/europe-west4/publishers/google/models/gemini-2.5-flash"),
])
def test_vertex_resource_names(service, model_id, path):
    vertex(service, model_id).generate_text('"Hi"')
    assert service.received[-1].path == path + ":generateContent"
