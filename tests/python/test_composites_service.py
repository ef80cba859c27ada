"""The router and the mixture of agents over real OpenAI-compatible child
models, pointed at the local stand-in service."""

import json
import socket
import time

import pytest

import drelvo
from openai_stand_in import OpenAIStandIn, Reply, completion


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


def dead_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/v1"


NO_RETRY = '{"max_retries": 0}'


def chat_bodies(service):
    return [r.json() for r in service.received if r.path.endswith("/chat/completions")]


def test_router_falls_back_to_a_working_service(service):
    down = drelvo.openai("k", "down-model", dead_url())
    up = drelvo.openai("k", "up-model", service.base_url)
    router = drelvo.router([down, up])
    result = json.loads(router.generate_text('"hello"', NO_RETRY))
    assert result["text"] == "Hello from the local stand-in! You said: hello"
    assert [b["model"] for b in chat_bodies(service)] == ["up-model"]

    strict = drelvo.router([down, up], '{"fallback": "none"}')
    with pytest.raises(drelvo.APICallError):
        strict.generate_text('"hello"', NO_RETRY)
    assert len(chat_bodies(service)) == 1


def test_weighted_router_picks_the_heaviest_child(service):
    models = [drelvo.openai("k", f"m{i}", service.base_url) for i in range(3)]
    router = drelvo.router(models, '{"router": "weighted", "weights": [0.2, 0.9, 0.5]}')
    for _ in range(3):
        router.generate_text('"x"')
    assert [b["model"] for b in chat_bodies(service)] == ["m1", "m1", "m1"]


def test_moa_over_the_service(service):
    refs = [drelvo.openai("k", f"ref-{i}", service.base_url) for i in range(2)]
    aggregator = drelvo.openai("k", "judge", service.base_url)
    moa = drelvo.moa(refs, aggregator)
    opts = json.dumps({"tools": [{"type": "function", "name": "t", "input_schema": {"type": "object"}}]})
    result = json.loads(moa.generate_text('"What is 2+2?"', opts))
    bodies = chat_bodies(service)
    assert sorted(b["model"] for b in bodies[:2]) == ["ref-0", "ref-1"]
    assert all("tools" not in b for b in bodies[:2])
    judge = bodies[2]
    assert judge["model"] == "judge" and "tools" in judge
    appended = judge["messages"][-1]
    assert appended["role"] == "user"
    text = appended["content"] if isinstance(appended["content"], str) else appended["content"][0]["text"]
    assert "\n\n# Reference model responses\n" in text
    for model in ("ref-0", "ref-1"):
        assert f"\n## {model}\nHello from the local stand-in! You said: What is 2+2?\n" in text
    # Each call reports 9 prompt tokens: two references and the aggregator.
    assert result["usage"]["input_tokens"]["total"] == 27


def test_moa_reference_calls_run_concurrently(service):
    for _ in range(3):
        service.queue(Reply(body=completion({"model": "slow"}, "answer"), delay=0.6))
    refs = [drelvo.openai("k", f"r{i}", service.base_url) for i in range(3)]
    moa = drelvo.moa(refs, drelvo.openai("k", "judge", service.base_url))
    start = time.monotonic()
    json.loads(moa.generate_text('"q"'))
    assert time.monotonic() - start < 1.5  # about one slow answer, not three


def test_moa_best_effort_warns_about_a_failed_reference(service):
    refs = [drelvo.openai("k", "gone", dead_url()), drelvo.openai("k", "ok", service.base_url)]
    moa = drelvo.moa(refs, drelvo.openai("k", "judge", service.base_url))
    result = json.loads(moa.generate_text('"q"', NO_RETRY))
    warnings = [w["Other"]["message"] for w in result["warnings"] if "Other" in w]
    assert len(warnings) == 1 and warnings[0].startswith("moa reference 0 failed: API call error:")
    with pytest.raises(drelvo.APICallError):
        drelvo.moa(refs, drelvo.openai("k", "judge", service.base_url), '{"fail_mode": "fail_fast"}').generate_text(
            '"q"', NO_RETRY)
