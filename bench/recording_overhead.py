"""What recording and tracing add to a call: sequential drelvo calls/s against
the local nginx, plain, with init_recording + trace(), with trace() alone and
with init_recording alone, the four measured in turn in every run.

Then the cost of losing nothing: calls that outrun the recorder's writer (a
mock_replay model answering at once, 8 threads, 20 KB prompts) wait for room
in its queue instead of dropping their events. It prints those calls/s
plain and recorded, and checks that the file holds every call.

    .venv/bin/python bench/recording_overhead.py [--runs 5] [--seconds 2]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import threading
import time

import drelvo

sys.path.insert(0, __import__("os").path.dirname(__file__))
import payloads  # noqa: E402
from canned_server import CannedServer  # noqa: E402


def rate(model, seconds):
    prompt, opts = json.dumps(payloads.PROMPT), '{"max_retries":0}'
    count, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        model.generate_text(prompt, opts)
        count += 1
    return count / (time.perf_counter() - start)


def replay_model():
    body = json.loads(payloads.completion_body())
    line = json.dumps({
        "schema": 1, "call_id": "seed", "recorded_at": "2024-01-01T00:00:00.000Z",
        "input": {"prompt": [{"role": "user", "content": [{"type": "text", "text": "p"}]}], "options": None},
        "provider": {"provider": "openai", "model_id": payloads.MODEL, "base_url": None,
                     "api_key_source": "unknown", "profile": None, "provider_options": None},
        "exchanges": [{"attempt": 0, "request": {"method": "POST", "url": "u", "headers": [], "body": None},
                       "response": {"status": 200, "headers": [], "body": json.dumps(body), "stream_chunks": None},
                       "timing": {"latency_ms": 1, "ttfb_ms": None}, "error": None, "finalized": True}],
        "outcome": {"status": "success", "finish_reason": "stop", "error": None, "usage": None},
        "complete": True, "transport_closed": True})
    return drelvo.mock_replay(line)


def writer_bound(folder, recorded, threads=8, calls=500, prompt_bytes=20_000):
    """calls/s of `threads` threads replaying large prompts, and the lines written."""
    model = replay_model()
    prompt = "p" + "x" * prompt_bytes
    path = os.path.join(folder, "recordings.jsonl")
    if os.path.exists(path):
        os.remove(path)

    def work(n):
        for i in range(calls):
            model.generate_text(json.dumps(f"{prompt} {n}-{i}"))

    if recorded:
        drelvo.init_recording(folder)
    start = time.perf_counter()
    try:
        workers = [threading.Thread(target=work, args=(n,)) for n in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        elapsed = time.perf_counter() - start
    finally:
        if recorded:
            drelvo.recording_stop()
    lines = sum(1 for _ in open(path)) if recorded else 0
    return threads * calls / elapsed, lines, threads * calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()
    with CannedServer() as server, tempfile.TemporaryDirectory() as folder:
        plain = drelvo.openai(payloads.API_KEY, payloads.MODEL, base_url=server.url + payloads.JSON_PREFIX)
        traced = plain.trace()
        for _ in range(50):
            plain.generate_text(json.dumps(payloads.PROMPT))

        def recorded(model):
            drelvo.init_recording(folder)
            try:
                return rate(model, args.seconds)
            finally:
                drelvo.recording_stop()
                traced.trace_clear()

        def traced_only(model):
            try:
                return rate(model, args.seconds)
            finally:
                traced.trace_clear()

        cases = {
            "plain": lambda: rate(plain, args.seconds),
            "init_recording + trace()": lambda: recorded(traced),
            "trace() only": lambda: traced_only(traced),
            "init_recording only": lambda: recorded(plain),
        }
        rates = {name: [] for name in cases}
        for _ in range(args.runs):
            for name, run in cases.items():
                rates[name].append(run())
    medians = {name: statistics.median(values) for name, values in rates.items()}
    base = medians["plain"]
    for name, value in medians.items():
        cost = "" if name == "plain" else f"  {100 * (base - value) / base:5.1f} % slower"
        print(f"{name + ':':27} {value:8,.0f} calls/s{cost}")
    both = medians["init_recording + trace()"]
    print(f"cost of both: {100 * (base - both) / base:.1f} % slower (target <= 10 %)")

    with tempfile.TemporaryDirectory() as folder:
        plain_rates, recorded_rates = [], []
        for _ in range(args.runs):
            plain_rates.append(writer_bound(folder, False)[0])
            rate_, lines, calls = writer_bound(folder, True)
            recorded_rates.append(rate_)
            if lines != calls:
                sys.exit(f"the recording lost calls: {lines} lines for {calls} calls")
    plain_rate, recorded_rate = statistics.median(plain_rates), statistics.median(recorded_rates)
    print(f"writer-bound (mock_replay, 8 threads, 20 KB prompts): plain {plain_rate:,.0f} calls/s, "
          f"recorded {recorded_rate:,.0f} calls/s ({100 * (plain_rate - recorded_rate) / plain_rate:.0f} % slower), "
          f"no call lost")


if __name__ == "__main__":
    main()
