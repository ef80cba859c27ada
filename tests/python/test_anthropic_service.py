"""drelvo.anthropic and drelvo.anthropic_aws against a local stand-in for the
Messages service: what goes on the wire, how answers and event streams read,
and how faults surface."""

import inspect
import json

import pytest

import drelvo
from trace_run import run_with_trace_logs
from anthropic_stand_in import (MESSAGE_STOP, PING, AnthropicStandIn, Reply, block_start, block_stop, delta,
                                message, message_delta, message_start)

KEY = "sk-ant-secret-7f3a"


@pytest.fixture
def service():
    with AnthropicStandIn() as s:
        yield s


def stream_parts(model, prompt='"hi"', opts=None):
    return [json.loads(p) for p in model.stream_text(prompt, opts)]


def kinds(parts):
    return [next(iter(p)) for p in parts]


@pytest.mark.parametrize("fn, params, required", [
    (drelvo.anthropic, ["api_key", "model_id", "base_url"], 2),
    (drelvo.anthropic_aws, ["api_key", "region", "model_id", "base_url"], 3),
])
def test_factory_signatures(fn, params, required):
    sig = list(inspect.signature(fn).parameters.values())
    assert [p.name for p in sig] == params
    assert [p.default for p in sig][required:] == [None] * (len(params) - required)
    assert all(p.default is inspect.Parameter.empty for p in sig[:required])


def test_generate_sends_the_messages_request(service):
    m = drelvo.anthropic(KEY, "claude-sonnet-4-5", base_url=service.base_url + "/v1/")
    r = json.loads(m.generate_text('"Hi"', json.dumps({"temperature": 0.5, "headers": {"x-trace": "1"}})))
    assert r["text"] == "You said: Hi"
    assert r["finish_reason"] == {"unified": "stop", "raw": "end_turn"}
    (sent,) = service.received
    assert sent.path == "/v1/messages"
    assert sent.headers["x-api-key"] == KEY
    assert sent.headers["anthropic-version"] == "2023-06-01"
    assert sent.headers["x-trace"] == "1"
    assert "anthropic-beta" not in sent.headers
    body = sent.json()
    assert list(body) == ["model", "messages", "max_tokens", "stream", "temperature"]
    assert body["model"] == "claude-sonnet-4-5"
    assert body["messages"] == [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]
    assert body["temperature"] == 0.5
    assert body["stream"] is False


def test_beta_names_are_joined_in_one_header(service):
    m = drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url)
    opts = {"provider_options": {"anthropic": {"mcpServers": [
        {"type": "url", "name": "s", "url": "https://mcp.example/x", "authorizationToken": "tok-123"}]}}}
    r = json.loads(m.generate_text('"Hi"', json.dumps(opts)))
    (sent,) = service.received
    assert "mcp-client-2025-04-04" in sent.headers["anthropic-beta"].split(",")
    assert " " not in sent.headers["anthropic-beta"]
    # The service gets the token; what is handed back masks it.
    assert sent.json()["mcp_servers"][0]["authorization_token"] == "tok-123"
    assert "tok-123" not in json.dumps(r)


def test_stream_reads_events(service):
    service.queue(Reply(events=[
        message_start(),
        PING,
        block_start(0, {"type": "thinking", "thinking": ""}),
        delta(0, {"type": "thinking_delta", "thinking": "hmm"}),
        delta(0, {"type": "signature_delta", "signature": "sig-a"}),
        delta(0, {"type": "signature_delta", "signature": "sig-b"}),
        block_stop(0),
        block_start(1, {"type": "text", "text": ""}),
        delta(1, {"type": "text_delta", "text": "Hel"}),
        ("future_event", {"type": "future_event", "x": 1}),
        ("content_block_delta", "not json"),
        delta(1, {"type": "text_delta", "text": "lo"}),
        block_stop(1),
        block_start(2, {"type": "tool_use", "id": "toolu_1", "name": "get_weather", "input": {}}),
        delta(2, {"type": "input_json_delta", "partial_json": ""}),
        delta(2, {"type": "input_json_delta", "partial_json": '{"city": "Pa'}),
        delta(2, {"type": "input_json_delta", "partial_json": 'ris"}'}),
        block_stop(2),
        message_delta("tool_use", {"output_tokens": 9, "input_tokens": 11}),
        MESSAGE_STOP,
        ("message_start", {"type": "message_start"}),  # after the end: never read
    ]))
    m = drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url)
    parts = stream_parts(m)
    assert kinds(parts) == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "TextDelta", "TextEnd",
        "ToolInputStart", "ToolInputDelta", "ToolInputDelta", "ToolInputEnd", "ToolCall", "Finish"]
    assert parts[1]["ResponseMetadata"]["id"] == "msg_1"
    assert parts[4]["ReasoningEnd"]["provider_metadata"] == {"anthropic": {"signature": "sig-asig-b"}}
    assert [p["TextDelta"]["id"] for p in parts if "TextDelta" in p] == ["1", "1"]
    call = parts[13]["ToolCall"]
    assert (call["tool_call_id"], call["tool_name"], call["input"]) == ("toolu_1", "get_weather", {"city": "Paris"})
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"]["unified"] == "tool-calls"
    assert finish["finish_reason"]["raw"] == "tool_use"
    assert finish["usage"]["input_tokens"]["total"] == 11
    assert finish["usage"]["output_tokens"]["total"] == 9
    (sent,) = service.received
    assert sent.json()["stream"] is True


def test_error_event_mid_stream(service):
    service.queue(Reply(events=[
        message_start(), block_start(0, {"type": "text", "text": ""}), delta(0, {"type": "text_delta", "text": "a"}),
        ("error", {"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}}),
        delta(0, {"type": "text_delta", "text": "never"}),
    ]))
    parts = stream_parts(drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "Error", "Finish"]
    assert "Overloaded" in json.dumps(parts[4])
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"


@pytest.mark.parametrize("tail, unified", [
    ([], "error"),                                # cut before any stop reason: truncated
    ([message_delta("max_tokens")], "length"),    # the stop reason came, only message_stop was lost
])
def test_stream_cut_before_message_stop(service, tail, unified):
    service.queue(Reply(events=[message_start(), block_start(0, {"type": "text", "text": ""}),
                                delta(0, {"type": "text_delta", "text": "par"})] + tail))
    parts = stream_parts(drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url))
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == unified
    errors = [p["Error"] for p in parts if "Error" in p]
    if unified == "error":
        assert len(errors) == 1 and "ended before" in json.dumps(errors[0])
    else:
        assert errors == []


def test_openai_shape_and_objects(service):
    from openai.types.chat import ChatCompletion
    m = drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url)
    completion = ChatCompletion.model_validate_json(m.generate_text_as_openai('"Hi"'))
    assert completion.choices[0].message.content == "You said: Hi"
    assert completion.choices[0].finish_reason == "stop"

    service.queue(Reply(body=message('{"city": "Paris"}')))
    obj = json.loads(m.generate_object('"Where?"', json.dumps({"response_format": {"Json": {}}})))
    assert obj["object"] == {"city": "Paris"}


@pytest.mark.parametrize("status, error_type, cls", [
    (400, "invalid_request_error", drelvo.APICallError),
    (401, "authentication_error", drelvo.APICallError),
    (529, "overloaded_error", drelvo.APICallError),
])
def test_service_errors_raise(service, status, error_type, cls):
    for _ in range(3):
        service.queue(Reply(status, {"type": "error", "error": {"type": error_type, "message": f"says {status}"}}))
    m = drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url)
    with pytest.raises(cls) as info:
        m.generate_text('"Hi"', json.dumps({"max_retries": 0}))
    assert f"says {status}" in str(info.value)
    assert KEY not in str(info.value) and KEY not in repr(info.value.args)


def test_bad_answers_raise(service):
    m = drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url)
    service.queue(Reply(body={"id": "msg_1", "content": "not a list", "usage": {}}))
    with pytest.raises(drelvo.InvalidResponseDataError):
        m.generate_text('"Hi"')


def test_anthropic_aws(service):
    m = drelvo.anthropic_aws(KEY, "us-east-1", "claude-sonnet-4-5", base_url=service.base_url + "/v1/")
    assert json.loads(m.generate_text('"Hi"'))["text"] == "You said: Hi"
    parts = stream_parts(m)
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "stop"
    for sent in service.received:
        assert sent.path == "/v1/messages"
        assert sent.headers["x-api-key"] == KEY
        assert sent.headers["anthropic-version"] == "2023-06-01"
        assert "anthropic-beta" not in sent.headers


@pytest.mark.parametrize("region", ["evil.example/x?", "", "US-EAST-1", "a" * 64, "eu_west"])
def test_aws_region_must_be_a_host_label(region):
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.anthropic_aws(KEY, region, "claude-sonnet-4-5")


def test_key_and_token_stay_out_of_logs(service):
    code = (
        "import json\n"
        f"m = drelvo.anthropic({KEY!r}, 'claude-sonnet-4-5', {service.base_url!r})\n"
        "opts = {'provider_options': {'anthropic': {'mcpServers': [{'type': 'url', 'name': 's',"
        " 'url': 'https://mcp.example', 'authorizationToken': 'tok-123'}]}}}\n"
        "m.generate_text('\"hi\"', json.dumps(opts))\n"
        "list(m.stream_text('\"hi\"', json.dumps(opts)))\n"
    )
    logs = run_with_trace_logs(code)
    assert "messages" in logs  # the calls were logged at all
    assert KEY not in logs
    assert "tok-123" not in logs


def test_a_call_content_type_is_sent_once(service):
    m = drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url)
    m.generate_text('"Hi"', json.dumps({"headers": {"Content-Type": "application/json", "content-type": "text/plain"}}))
    (sent,) = service.received
    assert [v for k, v in sent.header_lines if k.lower() == "content-type"] == ["application/json"]


def test_a_null_error_member_is_no_error(service):
    start = message_start()
    start[1]["error"] = None
    service.queue(Reply(events=[start, block_start(0, {"type": "text", "text": ""}),
                                delta(0, {"type": "text_delta", "text": "fine"}), block_stop(0),
                                message_delta("end_turn"), MESSAGE_STOP]))
    r = json.loads(drelvo.anthropic(KEY, "claude-sonnet-4-5", service.base_url).consume_stream_text('"Hi"'))
    assert r["text"] == "fine"
