"""Checks the chat-service tests share: stream parts read as JSON, their
kinds, a factory's signature, and a key kept out of trace logs."""

import inspect
import json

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
