"""drelvo.bedrock against a local stand-in for the Converse API that checks
every request's signature: what goes on the wire, how answers and event
streams read, and how faults surface."""

import inspect
import json
import threading

import pytest

import drelvo
import sdk_requests
from trace_run import run_with_trace_logs
from bedrock_stand_in import (ACCESS_KEY, SECRET_KEY, BedrockStandIn, Reply, converse, event, exception,
                              expected_authorization, frame, text_frames)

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


# ---------------------------------------------------------------------------
# Conversations the service accepts: every request body below is checked
# strictly against botocore's Converse service model.

def assert_converse_body(body):
    sdk_requests.check_converse(body, MODEL)


def test_top_k_is_left_out_with_a_warning(service):
    r = json.loads(model(service).generate_text('"Hi"', json.dumps({"top_k": 40, "temperature": 0.2})))
    body = service.received[-1].json()
    assert_converse_body(body)
    assert body["inferenceConfig"] == {"temperature": 0.2}
    (warning,) = r["warnings"]
    assert warning["Unsupported"]["feature"] == "topK"
    assert "additionalModelRequestFields" in warning["Unsupported"]["details"]
    parts = [json.loads(p) for p in model(service).stream_text('"Hi"', json.dumps({"top_k": 40}))]
    assert parts[0]["StreamStart"]["warnings"] == r["warnings"]


def test_tool_choice_none_keeps_the_tools_for_the_history(service):
    tools = [{"type": "function", "name": "weather", "input_schema": {"type": "object",
                                                                       "properties": {"city": {"type": "string"}}}}]
    history = [{"role": "user", "content": "Weather in Paris?"},
               {"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "tooluse_1",
                                                  "tool_name": "weather", "input": {"city": "Paris"}}]},
               {"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "tooluse_1",
                                             "tool_name": "weather", "result": {"type": "json", "value": {"sky": "sunny"}}}]}]
    model(service).generate_text(json.dumps(history), json.dumps({"tools": tools, "tool_choice": "none"}))
    body = service.received[-1].json()
    assert_converse_body(body)
    assert [t["toolSpec"]["name"] for t in body["toolConfig"]["tools"]] == ["weather"]
    assert "toolChoice" not in body["toolConfig"]
    model(service).generate_text('"Hi"', json.dumps({"tools": tools, "tool_choice": "none"}))
    assert "toolConfig" not in service.received[-1].json()


def test_document_names_follow_the_service_rule(service):
    import re
    names = ["quarterly_report.v2.pdf", "Résumé (final) [2024].docx", "***.txt", "  a  b  .md"]
    prompt = [{"role": "user", "content": [{"type": "text", "text": "Read these."}] + [
        {"type": "file_base64", "data": "QQ==", "media_type": "application/pdf", "filename": n} for n in names]}]
    model(service).generate_text(json.dumps(prompt))
    body = service.received[-1].json()
    assert_converse_body(body)
    sent = [b["document"]["name"] for b in body["messages"][0]["content"][1:]]
    assert sent == ["quarterly report v2", "R sum (final) [2024]", "document-1", "a b"]
    for name in sent:
        assert re.fullmatch(r"[A-Za-z0-9()\[\]-]+( [A-Za-z0-9()\[\]-]+)*", name), name


def test_cited_answers_keep_text_and_sources(service):
    citation = {"title": "Annual report", "sourceContent": [{"text": "Sales rose 5%"}],
                "location": {"documentPage": {"documentIndex": 0, "start": 2, "end": 3}}}
    service.queue(Reply(body={"output": {"message": {"role": "assistant", "content": [
        {"citationsContent": {"content": [{"text": "Sales rose 5%."}], "citations": [citation]}}]}},
        "stopReason": "end_turn", "usage": {"inputTokens": 3, "outputTokens": 4, "totalTokens": 7}}))
    r = json.loads(model(service).generate_text('"How did sales go?"'))
    assert r["text"] == "Sales rose 5%."
    assert [(s["source_type"], s.get("title")) for s in r["sources"]] == [("document", "Annual report")]

    service.queue(Reply(frames=[
        event("messageStart", {"role": "assistant"}),
        event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": "Sales rose 5%."}}),
        event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"citation": citation}}),
        event("contentBlockStop", {"contentBlockIndex": 0}),
        event("messageStop", {"stopReason": "end_turn"})]))
    s = json.loads(model(service).consume_stream_text('"How did sales go?"'))
    assert s["text"] == "Sales rose 5%."
    assert [(x["source_type"], x.get("title")) for x in s["sources"]] == [("document", "Annual report")]


@pytest.mark.parametrize("road", ["generate", "stream"])
def test_redacted_reasoning_goes_back_as_it_came(service, road):
    if road == "generate":
        service.queue(Reply(body={"output": {"message": {"role": "assistant", "content": [
            {"reasoningContent": {"redactedContent": "c2VjcmV0"}}, {"text": "Done."}]}}, "stopReason": "end_turn"}))
        r = json.loads(model(service).generate_text('"Think hard"'))
    else:
        service.queue(Reply(frames=[
            event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"reasoningContent": {"redactedContent": "c2VjcmV0"}}}),
            event("contentBlockStop", {"contentBlockIndex": 0}),
            event("contentBlockDelta", {"contentBlockIndex": 1, "delta": {"text": "Done."}}),
            event("messageStop", {"stopReason": "end_turn"})]))
        r = json.loads(model(service).consume_stream_text('"Think hard"'))
    messages = [{"role": "user", "content": "Think hard"}] + r["response_messages"] + [{"role": "user", "content": "More"}]
    model(service).generate_text(json.dumps(messages))
    body = service.received[-1].json()
    assert_converse_body(body)
    assert body["messages"][1]["content"][0] == {"reasoningContent": {"redactedContent": "c2VjcmV0"}}


def test_stream_text_with_bytes_that_are_not_utf8(service):
    payload = b'{"contentBlockIndex": 0, "delta": {"text": "caf\xc3"}}'
    service.queue(Reply(frames=[
        frame([(":event-type", "contentBlockDelta"), (":message-type", "event")], payload),
        event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": "!"}}),
        event("messageStop", {"stopReason": "end_turn"})]))
    r = json.loads(model(service).consume_stream_text('"Hi"'))
    assert r["text"] == "caf\ufffd!"
    assert r["finish_reason"]["raw"] == "end_turn"


@pytest.mark.parametrize("model_id", ["", ".", ".."])
def test_model_ids_that_are_no_path_segment(model_id):
    with pytest.raises(drelvo.InvalidArgumentError):
        drelvo.bedrock(ACCESS_KEY, SECRET_KEY, "us-east-1", model_id)
