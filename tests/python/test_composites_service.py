"""The router and the mixture of agents over real OpenAI-compatible child
models, pointed at the local stand-in service."""

import json
import queue
import socket
import time

import pytest

import drelvo
import _drelvo_testing as t
import openai_stand_in
from chat_checks import written_records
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


class _HoldingHandler(openai_stand_in._Handler):
    """Answers a model named "hold" never: it waits for the client to go away."""

    def _handle(self, body):
        model = json.loads(body or b"{}").get("model")
        if model != "hold":
            return super()._handle(body)
        self.owner.received.append(openai_stand_in.Received(self.command, self.path, {}, body))
        self.owner.held.put(model)
        self.connection.settimeout(30)
        try:
            gone = self.connection.recv(1) == b""
        except ConnectionResetError:
            gone = True
        except OSError:
            gone = False
        if gone:
            self.owner.gone.put(model)
        self.close_connection = True


class HoldingStandIn(OpenAIStandIn):
    handler_base = _HoldingHandler

    def __init__(self):
        super().__init__()
        self.held = queue.Queue()
        self.gone = queue.Queue()


def test_dropping_a_moa_stream_cancels_its_reference_calls(tmp_path):
    with HoldingStandIn() as service:
        url = service.base_url
        # Models that do no I/O: the first reference has answered by the
        # time the stream is dropped, and nothing below the mixture would
        # refuse the aggregator a cancelled call.
        judge = t.scripted_model()
        moa = drelvo.moa([t.scripted_model(), drelvo.openai("k", "hold", url)], judge)
        drelvo.init_recording(str(tmp_path))
        try:
            stream = moa.stream_text('"q"')
            assert service.held.get(timeout=10) == "hold"
            del stream
            # At once: the held request would otherwise wait 30 s.
            assert service.gone.get(timeout=5) == "hold"
        finally:
            # The call's record is written once the stream's task lets go
            # of the recorder, that is once it has ended.
            drelvo.recording_stop()
        (record,) = written_records(tmp_path)
        assert record["outcome"]["status"] == "cancelled" and record["outcome"]["error"] is None
        assert [b["model"] for b in chat_bodies(service)] == ["hold"]
        assert t.script_calls(judge) == []


def consume(model, method, opts):
    if method == "stream_text":
        return list(model.stream_text('"q"', opts))
    return model.generate_text('"q"', opts)


LIMIT_MS = 300


@pytest.mark.parametrize("combinator, method, limit", [
    ("moa", "stream_text", "first_chunk_ms"),
    ("moa", "stream_text", "total_ms"),
    ("moa", "generate_text", "total_ms"),
    ("router", "generate_text", "total_ms"),
])
def test_a_combinators_time_limit_bounds_the_whole_call(combinator, method, limit):
    # Every child waits for ever; the limit ends the call, the requests still
    # running end with it, and no further request (no other child, no
    # aggregator) is made.
    with HoldingStandIn() as service:
        url = service.base_url
        children = [drelvo.openai("k", "hold", url) for _ in range(3 if combinator == "router" else 2)]
        if combinator == "moa":
            model = drelvo.moa(children, drelvo.openai("k", "judge", url))
        else:
            model = drelvo.router(children)
        opts = json.dumps({"max_retries": 0, "timeout": {limit: LIMIT_MS}})
        start = time.monotonic()
        with pytest.raises(drelvo.APITimeoutError):
            consume(model, method, opts)
        assert time.monotonic() - start < LIMIT_MS / 1000 + 1.5
        made = [b["model"] for b in chat_bodies(service)]
        assert made == ["hold"] * (1 if combinator == "router" else 2)
        for _ in made:
            assert service.gone.get(timeout=5) == "hold"
