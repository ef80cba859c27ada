"""Canned service answers and the request every client sends.

The server and the client workers both import this module, so a worker can
check that what it decoded is exactly what the server sent.
"""

import json

MODEL = "gpt-4o-mini"
API_KEY = "bench-key"
PROMPT = "Say hello to the benchmark."

# Path prefixes the server answers under; a client's base URL is the server
# root followed by one of them, so the same client code calls both.
JSON_PREFIX = "/v1"
STREAM_PREFIX = "/stream/v1"
ENDPOINT = "/chat/completions"

STREAM_EVENTS = 1000

ANSWER_TEXT = "Hello, benchmark! This canned answer stands in for a model reply."


def _compact(value) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def request_body() -> str:
    """The Chat Completions request body that wrk posts."""
    return _compact({"model": MODEL, "messages": [{"role": "user", "content": PROMPT}]})


def completion_body() -> str:
    return _compact({
        "id": "chatcmpl-bench0000000000000000000001",
        "object": "chat.completion",
        "created": 1700000000,
        "model": MODEL + "-2024-07-18",
        "choices": [{
            "index": 0,
            "message": {"role": "assistant", "content": ANSWER_TEXT, "refusal": None,
                        "annotations": []},
            "logprobs": None,
            "finish_reason": "stop",
        }],
        "usage": {
            "prompt_tokens": 14,
            "completion_tokens": 38,
            "total_tokens": 52,
            "prompt_tokens_details": {"cached_tokens": 0, "audio_tokens": 0},
            "completion_tokens_details": {"reasoning_tokens": 0, "audio_tokens": 0,
                                          "accepted_prediction_tokens": 0,
                                          "rejected_prediction_tokens": 0},
        },
        "service_tier": "default",
        "system_fingerprint": "fp_bench0001",
    })


_WORDS = ("alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta")


def stream_tokens() -> list[str]:
    """The text pieces of the stream: every event but the first (role) and the last (finish)."""
    return [_WORDS[i % len(_WORDS)] + " " for i in range(STREAM_EVENTS - 2)]


def stream_text() -> str:
    return "".join(stream_tokens())


def _chunk(delta: dict, finish_reason) -> str:
    return _compact({
        "id": "chatcmpl-bench0000000000000000000002",
        "object": "chat.completion.chunk",
        "created": 1700000000,
        "model": MODEL + "-2024-07-18",
        "system_fingerprint": "fp_bench0001",
        "choices": [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish_reason}],
    })


def stream_body() -> str:
    """STREAM_EVENTS chunk events, then the end marker, as the service frames them."""
    chunks = [_chunk({"role": "assistant", "content": "", "refusal": None}, None)]
    chunks += [_chunk({"content": t}, None) for t in stream_tokens()]
    chunks.append(_chunk({}, "stop"))
    return "".join(f"data: {c}\n\n" for c in chunks) + "data: [DONE]\n\n"
