"""What recording and tracing add to a call: sequential drelvo calls/s against
the local nginx, plain and with init_recording + trace(), alternating runs.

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
        without, with_both = [], []
        for _ in range(args.runs):
            without.append(rate(plain, args.seconds))
            drelvo.init_recording(folder)
            with_both.append(rate(traced, args.seconds))
            drelvo.recording_stop()
            traced.trace_clear()
    a, b = statistics.median(without), statistics.median(with_both)
    print(f"plain:                      {a:,.0f} calls/s")
    print(f"init_recording + trace():   {b:,.0f} calls/s")
    print(f"cost: {100 * (a - b) / a:.1f} % slower (target <= 10 %)")


if __name__ == "__main__":
    main()
