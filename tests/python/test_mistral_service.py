"""drelvo.mistral against a local stand-in for the Mistral chat service: what
goes on the wire, how answers and event streams read (thinking content,
tool calls, cached-token usage), and how faults surface."""

import json

import pytest

import drelvo
from chat_checks import assert_key_not_logged, assert_plain_factory_signature, kinds, stream_parts
from mistral_stand_in import MistralStandIn, chunk, text_block, thinking
from openai_stand_in import Reply

KEY = "mistral-secret-9e2b"


@pytest.fixture
def service():
    with MistralStandIn() as s:
        yield s


def model(service):
    return drelvo.mistral(KEY, "mistral-large", base_url=service.base_url + "/")


def test_factory_signature():
    assert_plain_factory_signature(drelvo.mistral)
    with pytest.raises(TypeError):
        drelvo.mistral(KEY, None)


def test_generate_sends_the_chat_request(service):
    opts = {"temperature": 0.2, "seed": 7, "max_output_tokens": 32, "stop_sequences": [], "top_k": 5,
            "headers": {"x-trace": "1"}}
    prompt = [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"},
              {"role": "assistant", "content": "Hello"}]
    r = json.loads(model(service).generate_text(json.dumps(prompt), json.dumps(opts)))
    assert r["text"] == "You said: Hi"
    assert r["reasoning_text"] == "Let me see."
    assert r["finish_reason"] == {"unified": "stop", "raw": "stop"}
    assert r["usage"]["input_tokens"] == {"total": 11, "no_cache": 8, "cache_read": 3}
    assert r["usage"]["output_tokens"] == {"total": 6}
    assert r["warnings"] == []
    (sent,) = service.received
    assert sent.path == "/v1/chat/completions"
    assert sent.headers["authorization"] == f"Bearer {KEY}"
    assert sent.headers["x-trace"] == "1"
    body = sent.json()
    assert list(body) == ["model", "messages", "max_tokens", "temperature", "top_k", "stop", "random_seed"]
    assert body["top_k"] == 5
    assert body["messages"] == [
        {"role": "system", "content": "Be brief."},
        {"role": "user", "content": [{"type": "text", "text": "Hi"}]},
        {"role": "assistant", "content": "Hello", "prefix": True}]
    assert body["stop"] == [] and body["random_seed"] == 7


def test_stream_reads_thinking_and_text(service):
    parts = stream_parts(model(service), '"Hi"')
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
                            "TextStart", "TextDelta", "TextDelta", "TextDelta", "TextEnd", "Finish"]
    assert parts[2]["ReasoningStart"]["id"].startswith("rc-")
    assert {p[k]["id"] for p in parts for k in p if k.startswith("Text")} == {"0"}
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "stop", "raw": "stop"}
    assert finish["usage"]["input_tokens"]["cache_read"] == 3
    assert finish["provider_metadata"] == {"mistral": {}}
    assert service.received[0].json()["stream"] is True


def test_reasoning_blocks_get_distinct_ids(service):
    service.queue(Reply(events=[chunk({"content": [thinking("a")]}), chunk({"content": "x"}),
                                chunk({"content": [thinking("b")]}, "stop")]))
    parts = stream_parts(model(service))
    ids = [p["ReasoningStart"]["id"] for p in parts if "ReasoningStart" in p]
    assert len(ids) == 2 and ids[0] != ids[1]


def test_stream_tool_calls(service):
    service.queue(Reply(events=[
        chunk({"content": "", "tool_calls": [{"id": "t1", "type": "function", "index": 0,
                                              "function": {"name": "get_weather", "arguments": '{"city": "Paris"}'}}]},
              "tool_calls"),
    ]))
    tools = [{"type": "function", "name": "get_weather", "input_schema": {"type": "object"}}]
    opts = {"tools": tools, "tool_choice": {"type": "tool", "toolName": "get_weather"}}
    parts = stream_parts(model(service), '"Weather?"', json.dumps(opts))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "ToolInputStart", "ToolInputDelta", "ToolInputEnd",
                            "ToolCall", "Finish"]
    call = parts[5]["ToolCall"]
    assert (call["tool_call_id"], call["tool_name"], call["input"]) == ("t1", "get_weather", {"city": "Paris"})
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "tool-calls"
    body = service.received[0].json()
    assert body["tool_choice"] == "any"
    assert [t["function"]["name"] for t in body["tools"]] == ["get_weather"]


def test_tool_call_arguments_given_as_an_object(service):
    call = {"id": "t1", "type": "function", "function": {"name": "get_weather", "arguments": {"city": "Paris"}}}
    service.queue(Reply(body={"id": "c", "object": "chat.completion", "created": 1, "model": "mistral-large",
                              "choices": [{"index": 0, "finish_reason": "tool_calls",
                                           "message": {"role": "assistant", "content": "", "tool_calls": [call]}}],
                              "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}))
    service.queue(Reply(events=[chunk({"content": "", "tool_calls": [dict(call, index=0)]}, "tool_calls")]))
    m = model(service)
    assert json.loads(m.generate_text('"Weather?"'))["tool_calls"][0]["input"] == {"city": "Paris"}
    assert json.loads(m.consume_stream_text('"Weather?"'))["tool_calls"][0]["input"] == {"city": "Paris"}


def test_openai_shape_and_objects(service):
    from openai.types.chat import ChatCompletion
    m = model(service)
    out = ChatCompletion.model_validate_json(m.generate_text_as_openai('"Hi"'))
    assert out.choices[0].message.content == "You said: Hi"
    obj = json.loads(m.generate_object('"Where?"', json.dumps(
        {"response_format": {"Json": {"schema": {"type": "object"}, "name": "place"}}})))
    assert obj["object"]["city"] == "Paris"
    assert service.received[-1].json()["response_format"] == {
        "type": "json_schema", "json_schema": {"schema": {"type": "object"}, "name": "place", "strict": False}}


@pytest.mark.parametrize("reply, cls, message", [
    (Reply(401, {"object": "error", "message": "Unauthorized", "type": "invalid_api_key"}), drelvo.APICallError,
     "Unauthorized"),
    (Reply(body={"id": "x", "choices": []}), drelvo.InvalidResponseDataError, "missing field `usage`"),
    (Reply(body={"choices": [], "usage": {}}), drelvo.InvalidResponseDataError, "no choices in response"),
])
def test_generate_errors(service, reply, cls, message):
    service.queue(reply)
    with pytest.raises(cls) as info:
        model(service).generate_text('"Hi"')
    assert message in str(info.value)
    assert KEY not in str(info.value) and KEY not in repr(info.value.args)


def test_service_error_details(service):
    for _ in range(2):
        # The service's wait of 0 ms: the retry comes at once, not after a backoff.
        service.queue(Reply(429, {"object": "error", "message": "Rate limited", "type": "rate_limited"},
                            headers={"retry-after-ms": "0"}))
    with pytest.raises(drelvo.APICallError) as info:
        model(service).generate_text('"Hi"', json.dumps({"max_retries": 1}))
    assert len(service.received) == 2  # the call's retry count holds
    assert info.value.status == 429
    assert info.value.provider_code == "rate_limited"
    assert info.value.retryable is True


def test_stream_errors(service):
    service.queue(Reply(events=[{"error": {"message": "busy", "code": 503}}]))
    with pytest.raises(drelvo.APICallError, match="busy"):
        stream_parts(model(service))

    service.queue(Reply(events=[chunk({"content": [text_block("par")]}), {"error": {"message": "boom"}}]))
    parts = stream_parts(model(service))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "Error", "TextEnd", "Finish"]
    assert "boom" in json.dumps(parts[4])
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"


def test_default_endpoint_and_bad_base_url():
    drelvo.mistral("", "mistral-large")
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.mistral(KEY, "mistral-large", "not a url")


def test_key_stays_out_of_logs(service):
    assert_key_not_logged("mistral", KEY, "mistral-large", service.base_url)
