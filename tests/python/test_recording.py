"""Recording real calls against the local stand-in, replaying them with
mock_replay, and the recorder's failure reports."""

import json
import os
import stat
import subprocess
import sys
import threading
import time

import pytest

import drelvo
from openai_stand_in import OpenAIStandIn, Reply, completion

KEY = "sk-known-secret-4f1d"


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


@pytest.fixture
def recording_dir(tmp_path):
    directory = tmp_path / "rec" / "new"
    drelvo.init_recording(str(directory))
    yield directory
    drelvo.recording_stop()


def read_lines(directory):
    drelvo.recording_flush()
    text = (directory / "recordings.jsonl").read_text()
    return text, [json.loads(line) for line in text.splitlines()]


def stream_text(model, prompt, opts=None, limit=None):
    parts = []
    for item in model.stream_text(json.dumps(prompt), opts):
        parts.append(json.loads(item))
        if limit is not None and len(parts) == limit:
            break
    return parts


def test_real_calls_are_recorded_and_replay_the_same(service, recording_dir):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url)
    generated = json.loads(model.generate_text('"What is the capital of France?"'))
    streamed = stream_text(model, "Count to three")
    model.consume_stream_text('"consumed"')
    service.queue(Reply(status=400, body={"error": {"message": "bad request", "type": "invalid_request_error"}}))
    with pytest.raises(drelvo.APICallError):
        model.generate_text('"refused"', '{"max_retries": 0}')
    service.queue(Reply(events=[{"choices": [{"index": 0, "delta": {"content": "x"}}]}], forever=True, delay=0.01))
    abandoned = stream_text(model, "never ends", limit=3)
    del abandoned

    # The dropped stream lets go of the recorder a moment later; the last
    # holder writes what is left.
    drelvo.recording_stop()
    deadline = time.monotonic() + 10
    while len((recording_dir / "recordings.jsonl").read_text().splitlines()) < 5 and time.monotonic() < deadline:
        time.sleep(0.02)
    text = (recording_dir / "recordings.jsonl").read_text()
    recordings = [json.loads(line) for line in text.splitlines()]
    assert KEY not in text
    assert stat.S_IMODE(os.stat(recording_dir).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(recording_dir / "recordings.jsonl").st_mode) == 0o600

    by_prompt = {r["input"]["prompt"][0]["content"][0]["text"]: r for r in recordings}
    assert set(by_prompt) == {"What is the capital of France?", "Count to three", "consumed", "refused", "never ends"}
    assert all(r["complete"] and r["transport_closed"] for r in recordings)
    assert {p: r["outcome"]["status"] for p, r in by_prompt.items()} == {
        "What is the capital of France?": "success", "Count to three": "success", "consumed": "success",
        "refused": "error",
        "never ends": "cancelled"}
    (request,) = [e["request"] for e in by_prompt["refused"]["exchanges"]]
    assert {n.lower(): v for n, v in request["headers"]}["authorization"] == "[REDACTED]"
    (dropped,) = by_prompt["never ends"]["exchanges"]
    assert dropped["error"] == "abandoned" and dropped["finalized"]

    replay = drelvo.mock_replay(text)
    assert json.loads(replay.generate_text('"What is the capital of France?"'))["text"] == generated["text"]
    replayed = stream_text(replay, "Count to three")
    delta = lambda parts: "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
    assert delta(replayed) == delta(streamed)
    assert [next(iter(p)) for p in replayed][-1] == "Finish"
    with pytest.raises(drelvo.InvalidArgumentError, match="no successful"):
        replay.generate_text('"refused"')


def test_the_scorer_picks_among_near_identical_prompts(service, recording_dir):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url)
    prompts = [f"Tell me about city number {i}" for i in range(5)]
    for p in prompts:
        model.generate_text(json.dumps(p))
    text, _ = read_lines(recording_dir)
    replay = drelvo.mock_replay(text)
    for p in reversed(prompts):
        assert json.loads(replay.generate_text(json.dumps(p)))["text"].endswith(p)


def test_replay_reports_the_corrupt_line():
    with pytest.raises(drelvo.InvalidArgumentError, match="^.*recordings line 2: "):
        drelvo.mock_replay('\n{"schema": 1, "call_id": "cut off')
    with pytest.raises(drelvo.InvalidArgumentError, match="no recordings"):
        drelvo.mock_replay("  \n\n")


def test_recorder_failures_name_the_path_and_the_cause(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(drelvo.OtherError, match=f"{blocker}.*Not a directory"):
        drelvo.init_recording(str(blocker / "sub"))
    full = tmp_path / "full"
    full.mkdir()
    (full / "recordings.jsonl").symlink_to("/dev/full")
    drelvo.init_recording(str(full))
    try:
        with OpenAIStandIn() as service:
            drelvo.openai(KEY, "m", service.base_url).generate_text('"hi"')
        with pytest.raises(drelvo.OtherError, match="recordings.jsonl.*No space left on device"):
            drelvo.recording_flush()
    finally:
        drelvo.recording_stop()
    assert drelvo.recording_flush() is None


def test_ring_recorder_arguments(service):
    with pytest.raises(drelvo.InvalidArgumentError, match="init_recording_ring: cap must be > 0"):
        drelvo.init_recording_ring(0)
    with pytest.raises(OverflowError):
        drelvo.init_recording_ring(-1)
    with pytest.raises(TypeError):
        drelvo.init_recording_ring("3")
    for cap in (None, 1, 2**64 - 1):
        drelvo.init_recording_ring(cap)
        drelvo.openai(KEY, "m", service.base_url).generate_text('"hi"')
        drelvo.recording_flush()
    drelvo.recording_stop()


def test_eight_threads_on_a_traced_recorded_model(service, recording_dir):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url).trace()
    errors = []

    def work(n):
        try:
            for i in range(5):
                if i % 2:
                    stream_text(model, f"thread {n} call {i}")
                else:
                    model.generate_text(json.dumps(f"thread {n} call {i}"))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    _, recordings = read_lines(recording_dir)
    prompts = sorted(r["input"]["prompt"][0]["content"][0]["text"] for r in recordings)
    assert prompts == sorted(f"thread {n} call {i}" for n in range(8) for i in range(5))
    assert all(r["outcome"]["status"] == "success" for r in recordings)
    traces = [json.loads(line) for line in model.trace_export_jsonl().splitlines()]
    assert len(traces) == 40
    assert {t["call_id"] for t in traces} == {r["call_id"] for r in recordings}


def test_the_demo_replays_the_shipped_recording(tmp_path):
    examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    env = {k: v for k, v in os.environ.items() if k != "OPENAI_API_KEY"}
    run = subprocess.run([sys.executable, os.path.join(examples, "quickstart.py")], env=env, cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert '"city": "Paris"' in run.stdout
    assert "openai gpt-4o-mini: 4 calls" in run.stdout



FORK_WHILE_RECORDING = """
import json, os, sys, time
import drelvo
drelvo.init_recording(sys.argv[2])
model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
opts = '{"max_retries": 0, "timeout": {"total_ms": 3000}}'
model.generate_text('"before the fork"', opts)
pid = os.fork()
if pid == 0:
    model.generate_text('"in the child"', opts)
    drelvo.recording_stop()
    os._exit(0)
deadline = time.monotonic() + 10
while not os.waitpid(pid, os.WNOHANG)[0]:
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        sys.exit("the child hung")
    time.sleep(0.02)
model.generate_text('"after the fork"', opts)
drelvo.recording_stop()
"""


def test_a_forked_child_leaves_the_parents_recording_alone(service, tmp_path):
    run = subprocess.run([sys.executable, "-c", FORK_WHILE_RECORDING, service.base_url, str(tmp_path)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    recordings = [json.loads(line) for line in (tmp_path / "recordings.jsonl").read_text().splitlines()]
    assert [r["input"]["prompt"][0]["content"][0]["text"] for r in recordings] == ["before the fork", "after the fork"]
