"""drelvo.bedrock against a local stand-in for the Converse API that checks
every request's signature: what goes on the wire, how answers and event
streams read, and how faults surface."""

import inspect
import json
import threading

import pytest

import drelvo
from trace_run import run_with_trace_logs
from bedrock_stand_in import (ACCESS_KEY, SECRET_KEY, BedrockStandIn, Reply, converse, event, exception,
                              expected_authorization, text_frames)

MODEL = "anthropic.claude-3-5-sonnet-20240620-v1:0"


@pytest.fixture
def service():
    with BedrockStandIn() as s:
        yield s


def model(service, secret=SECRET_KEY, model_id=MODEL):
    return drelvo.bedrock(ACCESS_KEY, secret, "us-east-1", model_id, base_url=service.base_url + "/")


def kinds(parts):
    return [next(iter(p)) for p in parts]


def test_factory_signature():
    params = list(inspect.signature(drelvo.bedrock).parameters.values())
    assert [p.name for p in params] == ["access_key_id", "secret_access_key", "region", "model_id", "base_url"]
    assert params[-1].default is None
    assert all(p.default is inspect.Parameter.empty for p in params[:-1])


def test_generate_is_signed_and_read(service):
    r = json.loads(model(service).generate_text('"Hi"', json.dumps({"temperature": 0.5, "headers": {"X-Trace": "a  b"}})))
    assert r["text"] == "You said: Hi"
    assert r["finish_reason"] == {"unified": "stop", "raw": "end_turn"}
    assert r["usage"]["input_tokens"]["total"] == 7
    assert service.verified == [True]
    (sent,) = service.received
    assert sent.path == "/model/anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse"
    assert "/us-east-1/bedrock/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-trace," in \
        sent.headers["authorization"]
    assert sent.json() == {"messages": [{"role": "user", "content": [{"text": "Hi"}]}],
                           "inferenceConfig": {"temperature": 0.5}}


def test_the_stand_in_rejects_a_wrong_signature(service):
    with pytest.raises(drelvo.APICallError) as info:
        model(service, secret="not-the-secret").generate_text('"Hi"', json.dumps({"max_retries": 0}))
    assert "signature" in str(info.value)
    assert "not-the-secret" not in str(info.value)
    assert service.verified == [False]
    # The verifier itself: one changed byte of the body is caught.
    sent = service.received[0]
    assert expected_authorization("POST", sent.path, sent.headers, sent.body + b" ") != sent.headers["authorization"]


def test_arn_model_id_is_one_encoded_segment(service):
    arn = "arn:aws:bedrock:us-east-1:123456789012:inference-profile/us.anthropic.claude-3-5-sonnet-20240620-v1:0"
    assert json.loads(model(service, model_id=arn).generate_text('"Hi"'))["text"] == "You said: Hi"
    assert service.verified == [True]
    assert service.received[0].path.startswith("/model/arn%3Aaws%3Abedrock%3Aus-east-1%3A123456789012%3Ainference-profile%2F")


def test_stream_reads_frames_as_they_arrive(service):
    go_on = threading.Event()
    frames = [event("messageStart", {"role": "assistant"}),
              event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"reasoningContent": {"text": "hmm"}}}),
              event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"reasoningContent": {"signature": "sig"}}}),
              event("contentBlockStop", {"contentBlockIndex": 0}),
              event("contentBlockDelta", {"contentBlockIndex": 1, "delta": {"text": "Hel"}}),
              event("contentBlockDelta", {"contentBlockIndex": 1, "delta": {"text": "lo"}}),
              event("contentBlockStop", {"contentBlockIndex": 1}),
              event("contentBlockStart", {"contentBlockIndex": 2,
                                          "start": {"toolUse": {"toolUseId": "tooluse_1", "name": "weather"}}}),
              event("contentBlockDelta", {"contentBlockIndex": 2, "delta": {"toolUse": {"input": '{"city":'}}}),
              event("contentBlockDelta", {"contentBlockIndex": 2, "delta": {"toolUse": {"input": '"Paris"}'}}}),
              event("contentBlockStop", {"contentBlockIndex": 2}),
              event("messageStop", {"stopReason": "tool_use"}),
              event("metadata", {"usage": {"inputTokens": 11, "outputTokens": 9, "totalTokens": 20},
                                 "metrics": {"latencyMs": 5}})]
    service.queue(Reply(frames=frames, wait=go_on, wait_after=2))
    parts = []
    for text in model(service).stream_text('"hi"'):
        parts.append(json.loads(text))
        if "ReasoningDelta" in parts[-1]:
            assert not go_on.is_set()  # arrived while the server still held the rest back
            go_on.set()
    assert go_on.is_set()
    assert kinds(parts) == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "TextDelta", "TextEnd",
        "ToolInputStart", "ToolInputDelta", "ToolInputDelta", "ToolInputEnd", "ToolCall", "Finish"]
    assert parts[1]["ResponseMetadata"]["id"] == "req-stand-in"
    assert parts[4]["ReasoningEnd"]["provider_metadata"] == {"amazonBedrock": {"signature": "sig"},
                                                             "bedrock": {"signature": "sig"}}
    assert parts[13]["ToolCall"]["input"] == {"city": "Paris"}
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "tool-calls", "raw": "tool_use"}
    assert finish["usage"]["output_tokens"]["total"] == 9
    assert service.verified == [True]
    assert service.received[0].path.endswith("/converse-stream")


def test_throttling_mid_stream_ends_in_an_error(service):
    frames = text_frames("partial answer here")
    service.queue(Reply(frames=frames[:2] + [exception("throttlingException", "Too many requests")] + frames[2:]))
    parts = [json.loads(p) for p in model(service).stream_text('"hi"')]
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "Error", "TextEnd", "Finish"]
    assert "Too many requests" in json.dumps(parts[4])
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"

    service.queue(Reply(frames=frames[:2] + [exception("throttlingException", "Too many requests")]))
    with pytest.raises(drelvo.APICallError) as info:
        model(service).consume_stream_text('"hi"')
    assert "Too many requests" in str(info.value)
    assert info.value.retryable is True
    assert info.value.provider_code == "throttlingException"


def test_openai_shapes(service):
    from openai.types.chat import ChatCompletion, ChatCompletionChunk
    m = model(service)
    completion = ChatCompletion.model_validate_json(m.generate_text_as_openai('"Hi"'))
    assert completion.choices[0].message.content == "You said: Hi"
    assert completion.choices[0].finish_reason == "stop"
    chunks = [ChatCompletionChunk.model_validate_json(c) for c in m.stream_text_as_openai('"Hi"')]
    assert "".join(c.choices[0].delta.content or "" for c in chunks if c.choices) == "You said: Hi"
    assert all(service.verified)


@pytest.mark.parametrize("region", ["evil.example/x?", "", "US-EAST-1", "a" * 64, "eu_west"])
def test_region_must_be_a_host_label(region):
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.bedrock(ACCESS_KEY, SECRET_KEY, region, MODEL)


def test_bad_answer_raises(service):
    service.queue(Reply(body={"output": "none"}))
    with pytest.raises(drelvo.InvalidResponseDataError):
        model(service).generate_text('"Hi"')
    service.queue(Reply(body=converse("fine")))
    assert json.loads(model(service).generate_text('"Hi"'))["text"] == "fine"


def test_secret_stays_out_of_logs(service):
    logs = run_with_trace_logs(
        f"m = drelvo.bedrock({ACCESS_KEY!r}, {SECRET_KEY!r}, 'us-east-1', {MODEL!r}, {service.base_url!r})\n"
        "m.generate_text('\"hi\"')\n"
        "list(m.stream_text('\"hi\"'))\n")
    assert "converse" in logs  # the calls were logged at all
    assert SECRET_KEY not in logs
    assert "Signature=" not in logs
    assert service.verified == [True, True]
