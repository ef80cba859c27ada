"""What recording and tracing add to a call: sequential drelvo calls/s against
the local nginx, plain, with init_recording + trace(), with trace() alone and
with init_recording alone, the four measured in turn in every run.

    .venv/bin/python bench/recording_overhead.py [--runs 5] [--seconds 2]
"""

import argparse
import json
import statistics
import sys
import tempfile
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


if __name__ == "__main__":
    main()
