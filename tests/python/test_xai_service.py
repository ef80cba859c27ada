"""drelvo.xai against a local stand-in for the xAI chat service: what goes on
the wire, how answers and event streams read (reasoning, citations, tool
calls), and how faults surface."""

import json

import pytest

import drelvo
from chat_checks import assert_key_not_logged, assert_plain_factory_signature, kinds, stream_parts
from openai_stand_in import Reply
from xai_stand_in import CITATIONS, XaiStandIn, chunk, completion

KEY = "xai-secret-5c1d"


@pytest.fixture
def service():
    with XaiStandIn() as s:
        yield s


def model(service):
    return drelvo.xai(KEY, "grok-4", base_url=service.base_url + "/")


def test_factory_signature():
    assert_plain_factory_signature(drelvo.xai)
    with pytest.raises(TypeError):
        drelvo.xai(None, "grok-4")


def test_generate_sends_the_chat_request(service):
    opts = {"temperature": 0.5, "top_k": 3, "max_output_tokens": 64, "headers": {"x-trace": "1"},
            "provider_options": {"xai": {"searchParameters": {"mode": "auto", "returnCitations": True}}}}
    r = json.loads(model(service).generate_text('"Hi"', json.dumps(opts)))
    assert r["text"] == "You said: Hi"
    assert r["reasoning_text"] == "Thinking it over."
    assert [s["url"] for s in r["sources"]] == CITATIONS
    assert r["finish_reason"] == {"unified": "stop", "raw": "stop"}
    assert r["usage"]["input_tokens"] == {"total": 12, "no_cache": 8, "cache_read": 4}
    assert r["usage"]["output_tokens"] == {"total": 8, "text": 5, "reasoning": 3}
    assert r["warnings"] == [{"Unsupported": {"feature": "topK", "details": None}}]
    (sent,) = service.received
    assert sent.path == "/v1/chat/completions"
    assert sent.headers["authorization"] == f"Bearer {KEY}"
    assert sent.headers["x-trace"] == "1"
    body = sent.json()
    assert list(body) == ["model", "messages", "max_completion_tokens", "temperature", "search_parameters"]
    assert body["messages"] == [{"role": "user", "content": "Hi"}]
    assert body["search_parameters"] == {"mode": "auto", "return_citations": True}


def test_stream_reads_reasoning_text_and_citations(service):
    parts = stream_parts(model(service), '"Hi"')
    assert kinds(parts) == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "TextDelta", "TextDelta", "Source", "Source", "TextEnd", "Finish"]
    assert parts[1]["ResponseMetadata"]["timestamp"] == "2023-11-14T22:13:20+00:00"
    assert "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p) == "You said: Hi"
    assert [p["Source"]["url"] for p in parts if "Source" in p] == CITATIONS
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "stop", "raw": "stop"}
    assert finish["usage"]["output_tokens"]["total"] == 8
    body = service.received[0].json()
    assert body["stream"] is True and body["stream_options"] == {"include_usage": True}


def test_stream_tool_calls(service):
    service.queue(Reply(events=[
        chunk({"tool_calls": [{"index": 0, "id": "call_1", "type": "function",
                               "function": {"name": "get_weather", "arguments": ""}}]}),
        chunk({"tool_calls": [{"index": 0, "function": {"arguments": '{"city": '}}]}),
        chunk({"tool_calls": [{"index": 0, "function": {"arguments": '"Paris"}'}}]}),
        chunk({}, "tool_calls"),
    ]))
    tools = [{"type": "function", "name": "get_weather", "input_schema": {"type": "object"}}]
    parts = stream_parts(model(service), '"Weather?"', json.dumps({"tools": tools}))
    calls = [p["ToolCall"] for p in parts if "ToolCall" in p]
    assert [(c["tool_call_id"], c["tool_name"], c["input"]) for c in calls] == [
        ("call_1", "get_weather", {"city": "Paris"})]
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "tool-calls"
    assert service.received[0].json()["tools"][0]["function"]["name"] == "get_weather"


def test_openai_shape_and_objects(service):
    from openai.types.chat import ChatCompletion
    m = model(service)
    out = ChatCompletion.model_validate_json(m.generate_text_as_openai('"Hi"'))
    assert out.choices[0].message.content.startswith("You said: Hi")  # the cited addresses follow
    assert out.choices[0].finish_reason == "stop"
    obj = json.loads(m.generate_object('"Where?"', json.dumps({"response_format": {"Json": {}}})))
    assert obj["object"]["city"] == "Paris"
    assert service.received[-1].json()["response_format"] == {"type": "json_object"}


@pytest.mark.parametrize("reply, cls, message", [
    (Reply(401, {"error": {"message": "Incorrect API key", "type": "authentication_error"}}), drelvo.APICallError,
     "Incorrect API key"),
    (Reply(body={"error": "quota exhausted", "code": "limit"}), drelvo.APICallError, "quota exhausted"),
    (Reply(body={"id": "x", "choices": []}), drelvo.InvalidResponseDataError, "no choices in response"),
    (Reply(body={"choices": [{"message": {"role": "assistant"}}], "citations": [1]}), drelvo.InvalidResponseDataError,
     "expected a string"),
])
def test_generate_errors(service, reply, cls, message):
    service.queue(reply)
    with pytest.raises(cls) as info:
        model(service).generate_text('"Hi"')
    assert message in str(info.value)
    assert KEY not in str(info.value) and KEY not in repr(info.value.args)


def test_service_error_details(service):
    service.queue(Reply(400, {"error": {"message": "bad model", "type": "invalid_request_error"}}))
    with pytest.raises(drelvo.APICallError) as info:
        model(service).generate_text('"Hi"')
    assert info.value.status == 400
    assert info.value.provider_code == "invalid_request_error"
    assert info.value.retryable is False


@pytest.mark.parametrize("method", ["generate_text", "stream_text"])
def test_a_refusal_in_the_services_own_shape(service, method):
    body = {"code": "Client specified an invalid argument", "error": "Incorrect API key provided"}
    service.queue(Reply(400, body))
    with pytest.raises(drelvo.APICallError) as info:
        list(getattr(model(service), method)('"Hi"'))
    assert str(info.value) == "API call error: HTTP 400: Incorrect API key provided"
    assert info.value.provider_code == "Client specified an invalid argument"
    assert json.loads(info.value.response_body) == body


@pytest.mark.parametrize("reply, message, code", [
    (Reply(body={"error": "quota exhausted", "code": "limit"}), "quota exhausted", "limit"),
    (Reply(events=[{"error": "overloaded", "code": "503"}]), "overloaded", "503"),
    (Reply(events=[{"error": {"message": "Rate limit reached", "type": "rate_limit_error"}}]), "Rate limit reached",
     "rate_limit_error"),
])
def test_stream_refused_before_any_part(service, reply, message, code):
    service.queue(reply)
    with pytest.raises(drelvo.APICallError) as info:
        stream_parts(model(service))
    assert message in str(info.value)
    assert info.value.provider_code == code
    assert KEY not in str(info.value)


def test_stream_json_answer_without_error(service):
    service.queue(Reply(body=completion("grok-4", "not a stream")))
    with pytest.raises(drelvo.InvalidResponseDataError, match="expected SSE stream"):
        stream_parts(model(service))


@pytest.mark.parametrize("error, message, code", [
    ({"error": {"message": "Rate limit reached", "type": "rate_limit_error", "code": 429}}, "Rate limit reached",
     "rate_limit_error"),
    ({"error": "The service is overloaded", "code": "unavailable"}, "The service is overloaded", "unavailable"),
])
def test_error_mid_stream_keeps_the_message_and_the_usage_before_it(service, error, message, code):
    usage = {"prompt_tokens": 9, "completion_tokens": 2, "total_tokens": 11}
    service.queue(Reply(events=[chunk({"content": "par"}), chunk(usage=usage), error, chunk({"content": "x"})]))
    parts = stream_parts(model(service))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "Error", "TextEnd", "Finish"]
    raised = parts[4]["Error"]["error"]["ApiCall"]
    assert (raised["message"], raised["provider_code"]) == (message, code)
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"]["unified"] == "error"
    assert (finish["usage"]["input_tokens"]["total"], finish["usage"]["output_tokens"]["total"]) == (9, 2)


def test_default_endpoint_and_bad_base_url():
    drelvo.xai("", "grok-4")  # builds without a key or a request
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.xai(KEY, "grok-4", "ftp://x.example/v1")


def test_key_stays_out_of_logs(service):
    assert_key_not_logged("xai", KEY, "grok-4", service.base_url)
