"""Sessions resolved for real calls, and the cache-probe trace layer with its
queries, against the local stand-in."""

import json

import pytest

import drelvo
from openai_stand_in import OpenAIStandIn, Reply


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


@pytest.fixture
def sessions():
    drelvo.init_session_store()
    yield
    drelvo.init_session_store()
    drelvo.init_session_infer(False)


def ask(model, messages, opts=None):
    return json.loads(model.generate_text(json.dumps(messages), json.dumps(opts) if opts else None))


def test_explicit_and_inferred_sessions(service, sessions, tmp_path):
    model = drelvo.openai("k", "gpt-4o-mini", service.base_url)
    drelvo.init_recording_ring()
    assert drelvo.session_calls("s1") == "[]"
    ask(model, "a", {"session_id": "s1"})
    ask(model, "b", {"session_id": "s1"})
    assert [c["step"] for c in json.loads(drelvo.session_calls("s1"))] == [0, 1]

    ask(model, "no session")  # inference is off: no session
    drelvo.init_session_infer(True)
    first = [{"role": "system", "content": "be brief"}, {"role": "user", "content": "hi"}]
    answer = ask(model, first)
    ask(model, first + answer["response_messages"] + [{"role": "user", "content": "more"}])
    ask(model, [{"role": "user", "content": "another conversation"}])
    views = {v["session_id"]: v for v in json.loads(drelvo.list_sessions())}
    inferred = [v for v in views.values() if v["source"] == "Inferred"]
    assert sorted(len(v["calls"]) for v in inferred) == [1, 2]
    assert all(v["session_id"].startswith("auto-call-") for v in inferred)
    assert views["s1"]["source"] == "Explicit"
    drelvo.recording_stop()

    with pytest.raises(TypeError):
        drelvo.init_session_infer(1)


def test_recordings_carry_the_session(service, sessions, tmp_path):
    drelvo.init_recording(str(tmp_path))
    try:
        model = drelvo.openai("k", "gpt-4o-mini", service.base_url)
        ask(model, "a", {"session_id": "rec"})
        ask(model, "b", {"session_id": "rec"})
    finally:
        drelvo.recording_stop()
    lines = [json.loads(l) for l in (tmp_path / "recordings.jsonl").read_text().splitlines()]
    assert [(r["session_id"], r["step"]) for r in lines] == [("rec", 0), ("rec", 1)]
    assert [c["call_id"] for c in json.loads(drelvo.session_calls("rec"))] == [r["call_id"] for r in lines]


def test_tracing_methods_on_untraced_and_fresh_models(service):
    plain = drelvo.openai("k", "gpt-4o-mini", service.base_url)
    for call in (plain.trace_aggregate, plain.trace_export_jsonl, lambda: plain.trace_session_chain("s")):
        with pytest.raises(drelvo.InvalidArgumentError, match="model is not traced; call trace\\(\\) first"):
            call()
    with pytest.raises(TypeError):
        plain.trace_aggregate(3)
    assert plain.trace_clear() is None
    with pytest.raises(TypeError):
        plain.trace_audited(None)

    traced = plain.trace()
    assert traced is not plain
    assert traced.trace_aggregate() == "[]" and traced.trace_export_jsonl() == ""
    assert traced.trace_aggregate("") == "[]"
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid filter: "):
        traced.trace_aggregate("[")
    with pytest.raises(drelvo.OtherError, match="unknown session"):
        traced.trace_session_chain("nobody")
    plain.generate_text('"not traced"')
    assert traced.trace_export_jsonl() == ""


def cached_reply(cached):
    usage = {"prompt_tokens": 5000, "completion_tokens": 1, "prompt_tokens_details": {"cached_tokens": cached}}
    return Reply(body={"id": "r", "model": "gpt-4o", "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}],
                       "usage": usage}, headers={"cf-cache-status": "MISS", "x-secret-token": "never kept"})


def test_audited_trace_of_a_prompt_whose_prefix_changes(service):
    model = drelvo.openai("k", "gpt-4o", service.base_url).trace_audited(strict=True)
    system = "You answer questions about the weather, briefly. " * 250
    for cached, prompt in [(0, [system, "first"]), (1024, [system, "second"]), (1024, ["Changed. " + system, "third"])]:
        service.queue(cached_reply(cached))
        ask(model, [{"role": "system", "content": prompt[0]}, {"role": "user", "content": prompt[1]}],
            {"session_id": "weather"})
    records = [json.loads(line) for line in model.trace_export_jsonl().splitlines()]
    assert [r["verdict"]["kind"] for r in records] == ["Trusted", "Trusted", "Unknown"]
    assert "lcp_token_upper" not in records[0] and records[1]["lcp_token_upper"] > 1024
    assert records[0]["fingerprint"]["block_hashes"][0] == records[1]["fingerprint"]["block_hashes"][0]
    assert records[0]["fingerprint"]["block_hashes"][0] != records[2]["fingerprint"]["block_hashes"][0]
    assert all(r["response_cache_headers"] == {"cf-cache-status": "MISS"} for r in records)
    assert all(r["request_id"] == "r" and r["ttft_ms"] is None for r in records)

    (stats,) = json.loads(model.trace_aggregate('{"session_id": "weather"}'))
    assert stats["requests"] == 3 and stats["input_tokens_total"] == 15000
    assert stats["claimed_cache_read_total"] == 2048
    assert stats["verdict_counts"] == {"Trusted": 2, "Unknown": 1}
    chain = json.loads(model.trace_session_chain("weather"))
    assert chain["record_ids"] == [r["call_id"] for r in records]
    assert [b["at_record_id"] for b in chain["breaks"]][-1] == records[2]["call_id"]
    assert json.loads(model.trace_aggregate('{"provider": "nobody"}')) == []
    model.trace_clear()
    assert model.trace_export_jsonl() == ""


def test_traced_streams_and_failures(service):
    model = drelvo.openai("k", "gpt-4o-mini", service.base_url).trace_audited()
    parts = [json.loads(p) for p in model.stream_text('"stream please"')]
    assert "Finish" in parts[-1]
    service.queue(Reply(status=400, body={"error": {"message": "no", "type": "invalid_request_error"}}))
    with pytest.raises(drelvo.APICallError):
        model.generate_text('"refused"', '{"max_retries": 0}')
    streamed, failed = [json.loads(line) for line in model.trace_export_jsonl().splitlines()]
    assert streamed["ttft_ms"] is not None and streamed["usage"]["input_total"] == 9
    assert failed["error"].startswith("API call error") and failed["usage"]["input_total"] is None
    assert failed["verdict"]["violated"] == ["R-5.1"]
    assert failed["fingerprint"]["block_hashes"] == [] and failed["call_id"].startswith("trace-")


def test_traced_streams_read_to_their_finish_are_successes(service):
    model = drelvo.openai("k", "gpt-4o-mini", service.base_url).trace()
    system = {"role": "system", "content": "You answer questions about the weather, briefly. " * 250}
    for i in range(2):
        model.consume_stream_text(json.dumps([system, {"role": "user", "content": f"consumed {i}"}]))
        list(model.stream_text_as_openai(json.dumps([system, {"role": "user", "content": f"openai {i}"}])))
    records = [json.loads(line) for line in model.trace_export_jsonl().splitlines()]
    assert len(records) == 4 and all("error" not in r for r in records)
    assert all("lcp_token_upper" in r for r in records[1:])
    (stats,) = json.loads(model.trace_aggregate())
    assert stats["errors"] == 0 and stats["requests"] == 4
