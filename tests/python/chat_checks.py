"""Checks the chat-service tests share: stream parts read as JSON, their
kinds, a factory's signature, a key kept out of trace logs, and the records
a recording wrote."""

import inspect
import json
import time

from trace_run import run_with_trace_logs


def stream_parts(model, prompt='"hi"', opts=None):
    return [json.loads(p) for p in model.stream_text(prompt, opts)]


def kinds(parts):
    return [next(iter(p)) for p in parts]


def assert_plain_factory_signature(fn):
    """`fn(api_key, model_id, base_url=None)`."""
    sig = list(inspect.signature(fn).parameters.values())
    assert [p.name for p in sig] == ["api_key", "model_id", "base_url"]
    assert [p.default for p in sig] == [inspect.Parameter.empty, inspect.Parameter.empty, None]


def assert_key_not_logged(factory, key, model_id, base_url):
    """A generation and a stream with every log line on: the calls are
    logged, the key never."""
    logs = run_with_trace_logs(
        f"m = drelvo.{factory}({key!r}, {model_id!r}, {base_url!r})\n"
        "m.generate_text('\"hi\"')\n"
        "list(m.stream_text('\"hi\"'))\n")
    assert "chat/completions" in logs
    assert key not in logs


def written_records(directory, timeout=10):
    """The records of `directory`'s recording once there are any: a call's
    record is written when its task lets go of the recorder, which for a
    stream may be after `recording_stop`."""
    records = directory / "recordings.jsonl"
    deadline = time.monotonic() + timeout
    while not (records.exists() and records.read_text()) and time.monotonic() < deadline:
        time.sleep(0.02)
    return [json.loads(line) for line in records.read_text().splitlines()]
