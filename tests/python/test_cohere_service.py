"""drelvo.cohere against a local stand-in for the Cohere v2 chat service:
what goes on the wire, how answers and event streams read, and how faults
surface."""

import inspect
import json
import os
import subprocess
import sys

import pytest

import drelvo
from cohere_stand_in import (CohereStandIn, Reply, content_delta, content_end, content_start, event, message_end,
                             message_start, response, text_response, tool_call_delta, tool_call_end, tool_call_start)

KEY = "co-secret-51d2"


@pytest.fixture
def service():
    with CohereStandIn() as s:
        yield s


def stream_parts(model, prompt='"hi"', opts=None):
    return [json.loads(p) for p in model.stream_text(prompt, opts)]


def kinds(parts):
    return [next(iter(p)) for p in parts]


def test_factory_signature_and_base_url(service):
    sig = list(inspect.signature(drelvo.cohere).parameters.values())
    assert [p.name for p in sig] == ["api_key", "model_id", "base_url"]
    assert [p.default for p in sig][2:] == [None]
    # An empty key is kept and sent; one trailing "/" is dropped.
    m = drelvo.cohere("", "command-a", service.base_url + "/")
    m.generate_text('"hi"')
    (sent,) = service.received
    assert sent.path == "/v2/chat"
    assert sent.headers["authorization"] == "Bearer "
    with pytest.raises(TypeError):
        drelvo.cohere(None, "command-a")
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.cohere(KEY, "command-a", "not a url")


def test_generate_sends_the_chat_request(service):
    m = drelvo.cohere(KEY, "command-a", service.base_url)
    opts = {"temperature": 0.5, "top_k": 40, "max_output_tokens": 50, "stop_sequences": ["END"], "seed": 7,
            "reasoning": "low", "headers": {"x-trace": "1"},
            "tools": [{"type": "function", "name": "weather", "description": "Weather of a city",
                       "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}}},
                      {"type": "provider", "id": "cohere.web", "name": "web", "args": {}}],
            "tool_choice": "required"}
    prompt = [{"role": "system", "content": "Be brief."},
              {"role": "user", "content": [{"type": "text", "text": "Hi"}]}]
    r = json.loads(m.generate_text(json.dumps(prompt), json.dumps(opts)))
    assert r["text"] == "You said: Hi"
    assert r["finish_reason"] == {"unified": "stop", "raw": "COMPLETE"}
    assert r["warnings"] == [{"Unsupported": {"feature": "provider-defined tool cohere.web", "details": None}}]
    (sent,) = service.received
    assert sent.headers["authorization"] == f"Bearer {KEY}"
    assert sent.headers["x-trace"] == "1"
    body = sent.json()
    assert list(body) == ["model", "messages", "max_tokens", "temperature", "k", "seed", "stop_sequences", "tools",
                          "tool_choice", "thinking"]
    assert body["model"] == "command-a"
    assert body["messages"] == [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}]
    assert (body["max_tokens"], body["temperature"], body["k"], body["seed"]) == (50, 0.5, 40.0, 7)
    assert b'"k":40,' in sent.body  # an integer, as the service takes it
    assert body["stop_sequences"] == ["END"]
    assert body["tools"] == [{"type": "function", "function": {
        "name": "weather", "parameters": opts["tools"][0]["input_schema"], "description": "Weather of a city"}}]
    assert body["tool_choice"] == "REQUIRED"
    assert body["thinking"] == {"type": "enabled", "token_budget": 3277}


def test_answer_content_sources_and_tool_calls(service):
    service.queue(Reply(body=response(
        [{"type": "thinking", "thinking": "pondering"}, {"type": "text", "text": "It is sunny."}],
        finish_reason="TOOL_CALL",
        tool_calls=[{"id": "call_1", "type": "function", "function": {"name": "weather", "arguments": '{"city":"Paris"}'}}],
        citations=[{"start": 0, "end": 5, "text": "sunny", "type": "TEXT_CONTENT",
                    "sources": [{"type": "document", "id": "doc-0", "document": {"title": "Forecast"}}]}])))
    m = drelvo.cohere(KEY, "command-a", service.base_url)
    r = json.loads(m.generate_text('"weather?"'))
    assert r["text"] == "It is sunny."
    assert r["reasoning_text"] == "pondering"
    assert r["finish_reason"] == {"unified": "tool-calls", "raw": "TOOL_CALL"}
    assert [(c["tool_call_id"], c["tool_name"], c["input"]) for c in r["tool_calls"]] == [
        ("call_1", "weather", {"city": "Paris"})]
    assert r["sources"] == [{"id": "citation-0", "source_type": "document", "title": "Forecast"}]
    kinds_in_order = [next(iter(c)) for c in r["raw"]["content"]]
    assert kinds_in_order == ["Reasoning", "Text", "Source", "ToolCall"]
    assert r["raw"]["content"][2]["Source"]["provider_metadata"]["cohere"]["citationType"] == "TEXT_CONTENT"
    assert r["usage"]["input_tokens"]["total"] == 107  # tokens, not billed units
    assert r["response"]["id"] == "gen-1"


CITATIONS = [{"start": 0, "end": 5, "text": "sunny", "type": "TEXT_CONTENT",
              "sources": [{"type": "document", "id": "doc-0", "document": {"title": "Forecast"}}]},
             {"start": 6, "end": 9, "text": "now", "sources": []}]


def test_streamed_citations_are_the_sources_of_the_blocking_answer(service):
    service.queue(Reply(body=text_response("sunny now", citations=CITATIONS)))
    service.queue(Reply(events=[message_start(), content_start(0), content_delta(0, "sunny now")]
                        + [event("citation-start", i, message={"citations": c}) for i, c in enumerate(CITATIONS)]
                        + [event("citation-end", i) for i in range(len(CITATIONS))]
                        + [content_end(0), message_end()]))
    m = drelvo.cohere(KEY, "command-a", service.base_url)
    answered = json.loads(m.generate_text('"weather?"'))
    streamed = [json.loads(p) for p in m.stream_text('"weather?"')]
    assert [p["Source"] for p in streamed if "Source" in p] == [
        c["Source"] for c in answered["raw"]["content"] if "Source" in c]
    assert [s["title"] for s in answered["sources"]] == ["Forecast", "Document"]


def test_stream_reads_events(service):
    service.queue(Reply(events=[
        message_start("gen-7"),
        content_start(0, "thinking"), content_delta(0, "hmm", "thinking"), content_end(0),
        content_start(1), content_delta(1, "Hel"),
        ("content-delta", "not json"),
        content_delta(1, "lo"), content_end(1),
    ]))
    parts = stream_parts(drelvo.cohere(KEY, "command-a", service.base_url))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
                            "TextStart", "TextDelta", "Error", "TextEnd", "Finish"]
    assert "JsonParse" in parts[7]["Error"]["error"]
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"

    service.queue(Reply(events=[
        message_start("gen-8"),
        event("tool-plan-delta", message={"tool_plan": "I will call weather."}),
        tool_call_start(0, "call_1", "weather", '{"city":'), tool_call_delta(0, '"Paris"}'), tool_call_end(0),
        content_start(1), content_delta(1, "Done"), content_end(1),
        message_end("TOOL_CALL", 11, 9),
    ]))
    parts = stream_parts(drelvo.cohere(KEY, "command-a", service.base_url))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "ToolInputStart", "ToolInputDelta", "ToolInputDelta",
                            "ToolInputEnd", "ToolCall", "TextStart", "TextDelta", "TextEnd", "Finish"]
    assert parts[1]["ResponseMetadata"]["id"] == "gen-8"
    call = parts[6]["ToolCall"]
    assert (call["tool_call_id"], call["tool_name"], call["input"]) == ("call_1", "weather", {"city": "Paris"})
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "tool-calls", "raw": "TOOL_CALL"}
    assert finish["usage"]["input_tokens"]["total"] == 111 and finish["usage"]["output_tokens"]["total"] == 9
    assert finish["provider_metadata"] == {"cohere": {}}
    assert [r.json()["stream"] for r in service.received] == [True, True]


def test_openai_shapes_and_objects(service):
    from openai.types.chat import ChatCompletion, ChatCompletionChunk
    m = drelvo.cohere(KEY, "command-a", service.base_url)
    completion = ChatCompletion.model_validate_json(m.generate_text_as_openai('"Hi"'))
    assert completion.choices[0].message.content == "You said: Hi"
    assert completion.choices[0].finish_reason == "stop"
    chunks = [ChatCompletionChunk.model_validate_json(c) for c in m.stream_text_as_openai('"one two"')]
    assert "".join(c.choices[0].delta.content or "" for c in chunks if c.choices) == "You said: one two"

    obj = json.loads(m.generate_object('"Where?"', json.dumps({"response_format": {"Json": {"schema": {"type": "object"}}}})))
    assert obj["object"]["city"] == "Paris"
    assert service.received[-1].json()["response_format"] == {"type": "json_object", "json_schema": {"type": "object"}}


@pytest.mark.parametrize("status", [400, 401, 429, 500])
@pytest.mark.parametrize("method", ["generate_text", "stream_text"])
def test_service_errors_raise(service, status, method):
    service.queue(Reply(status, {"id": "e-1", "message": f"service says {status}"}))
    m = drelvo.cohere(KEY, "command-a", service.base_url)
    with pytest.raises(drelvo.APICallError) as info:
        next(iter(getattr(m, method)('"Hi"', json.dumps({"max_retries": 0}))))
    assert info.value.status == status
    assert f"service says {status}" in str(info.value)
    assert KEY not in str(info.value) and KEY not in repr(info.value.args)


@pytest.mark.parametrize("extra", [
    {},                                                       # no usage at all
    {"usage": {"billed_units": {"input_tokens": 3}}},         # counts left out
    {"usage": {"tokens": {"output_tokens": 2}}},
])
def test_answers_with_both_ids_or_without_usage(service, extra):
    body = {"id": "v2-id", "generation_id": "old-id", "finish_reason": "COMPLETE",
            "message": {"role": "assistant", "content": [{"type": "text", "text": "Hi"}]}, **extra}
    service.queue(Reply(body=body))
    r = json.loads(drelvo.cohere(KEY, "command-a", service.base_url).generate_text('"Hi"'))
    assert (r["text"], r["response"]["id"]) == ("Hi", "v2-id")
    assert r["usage"]["input_tokens"]["total"] is None


@pytest.mark.parametrize("body, cls, text", [
    ({"message": {"role": "assistant", "content": [{"type": "image"}]}, "finish_reason": "COMPLETE",
      "usage": {"tokens": {"input_tokens": 1, "output_tokens": 1}}}, drelvo.InvalidResponseDataError,
     "unknown value `image`, expected `text` or `thinking`"),
])
def test_bad_answers_raise(service, body, cls, text):
    service.queue(Reply(body=body))
    with pytest.raises(cls) as info:
        drelvo.cohere(KEY, "command-a", service.base_url).generate_text('"Hi"')
    assert text in str(info.value)


def test_key_stays_out_of_logs(service):
    code = (
        "import drelvo\n"
        "drelvo.init_logging('trace')\n"
        f"m = drelvo.cohere({KEY!r}, 'command-a', {service.base_url!r})\n"
        "m.generate_text('\"hi\"')\n"
        "list(m.stream_text('\"hi\"'))\n"
    )
    env = dict(os.environ, DRELVO_LOG="trace", DRELVO_LOG_BODY="1", NO_COLOR="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "/v2/chat" in done.stderr  # the calls were logged at all
    assert KEY not in done.stderr
