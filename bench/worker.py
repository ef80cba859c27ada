"""Measures one figure for one client, in a fresh interpreter started by run.py.

    python bench/worker.py CLIENT FIGURE --url URL [options]

Prints one JSON object on stdout: {"ok": true, "runs": [...], ...} with one value
per run, {"ok": false, "unavailable": reason} when the client lacks the calls
the figure needs, or {"ok": false, "error": text} (exit status 1).

Every measured call ends with the answer text in Python, as a caller needs it:
the attribute for `openai`, `json.loads` of the returned text for drelvo.
"""

import argparse
import gc
import json
import resource
import sys
import threading
import time
import traceback

import payloads

WARMUP_CALLS = 20


class Unavailable(Exception):
    pass


class OpenAIClient:
    def __init__(self, url: str):
        import openai
        self._messages = [{"role": "user", "content": payloads.PROMPT}]
        self._json = openai.OpenAI(api_key=payloads.API_KEY, base_url=url + payloads.JSON_PREFIX,
                                   max_retries=0)
        self._stream = openai.OpenAI(api_key=payloads.API_KEY,
                                     base_url=url + payloads.STREAM_PREFIX, max_retries=0)

    def require(self, method: str) -> None:
        pass  # the package has every call

    def call(self) -> str:
        answer = self._json.chat.completions.create(model=payloads.MODEL, messages=self._messages)
        return answer.choices[0].message.content

    def open_stream(self):
        return self._stream.chat.completions.create(model=payloads.MODEL, messages=self._messages,
                                                    stream=True)

    @staticmethod
    def text_of(chunk):
        return chunk.choices[0].delta.content if chunk.choices else None

    @staticmethod
    def close(stream) -> None:
        stream.close()


class DrelvoClient:
    PROMPT = json.dumps(payloads.PROMPT)
    OPTS = '{"max_retries":0}'

    def __init__(self, url: str):
        import drelvo
        if not hasattr(drelvo, "openai"):
            raise Unavailable("drelvo.openai does not exist")
        self._json = drelvo.openai(payloads.API_KEY, payloads.MODEL,
                                   base_url=url + payloads.JSON_PREFIX)
        self._stream = drelvo.openai(payloads.API_KEY, payloads.MODEL,
                                     base_url=url + payloads.STREAM_PREFIX)

    def require(self, method: str) -> None:
        if not hasattr(self._json, method):
            raise Unavailable(f"drelvo Model.{method} does not exist")

    def call(self) -> str:
        return json.loads(self._json.generate_text(self.PROMPT, self.OPTS))["text"]

    def open_stream(self):
        return self._stream.stream_text(self.PROMPT, self.OPTS)

    @staticmethod
    def text_of(item):
        part = json.loads(item)
        delta = part.get("TextDelta")
        if delta is not None:
            return delta["delta"]
        if "Error" in part:
            raise RuntimeError(f"stream reported an error: {item}")
        return None

    @staticmethod
    def close(stream) -> None:
        # Dropping the iterator is how a drelvo stream is closed.
        del stream


class NoClient:
    """Opens nothing: what the harness itself costs per stream (a thread that waits)."""

    def __init__(self, url: str):
        pass

    def require(self, method: str) -> None:
        pass

    def open_stream(self):
        return [None]

    @staticmethod
    def close(stream) -> None:
        del stream


CLIENTS = {"openai": OpenAIClient, "drelvo": DrelvoClient, "none": NoClient}


def make_client(name: str, url: str, *methods: str):
    client = CLIENTS[name](url)
    for method in methods:
        client.require(method)
    return client


def checked_call(client) -> None:
    text = client.call()
    if text != payloads.ANSWER_TEXT:
        raise RuntimeError(f"unexpected answer text {text!r}")


def consume_stream(client) -> None:
    stream = client.open_stream()
    parts = []
    for item in stream:
        text = client.text_of(item)
        if text:
            parts.append(text)
    if "".join(parts) != payloads.stream_text():
        raise RuntimeError(f"stream text differs from what the server sent "
                           f"({len(parts)} pieces, expected {payloads.STREAM_EVENTS - 2})")


def _rates(action, runs: int, seconds: float, calls=None) -> list:
    """Repeats action() back to back for `seconds`, `runs` times; gives the actions per second.
    `calls`, a list, gets the number of actions of each run."""
    rates = []
    for _ in range(runs):
        count = 0
        start = time.perf_counter()
        deadline = start + seconds
        while True:
            action()
            count += 1
            now = time.perf_counter()
            if now >= deadline:
                break
        rates.append(count / (now - start))
        if calls is not None:
            calls.append(count)
    return rates


def sequential(args) -> dict:
    client = make_client(args.client, args.url, "generate_text")
    for _ in range(WARMUP_CALLS):
        checked_call(client)
    calls = []
    # RUSAGE_SELF covers every thread of the process: the client's own threads count.
    before = resource.getrusage(resource.RUSAGE_SELF)
    runs = _rates(client.call, args.runs, args.seconds, calls)
    after = resource.getrusage(resource.RUSAGE_SELF)
    n = sum(calls)
    switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return {"runs": runs, "unit": "calls/s", "switches_per_call": round(switches / n, 3),
            "cpu_us_per_call": round(cpu * 1e6 / n, 3)}


def _run_threads(count: int, body, timeout: float, when_ready=lambda: None) -> None:
    """Runs body(index, barrier) on `count` threads; the main thread joins the barrier,
    then calls when_ready(). Re-raises the first failure of a thread."""
    errors = []
    barrier = threading.Barrier(count + 1)

    def target(i):
        try:
            body(i, barrier)
        except BaseException as e:  # reported to the main thread
            errors.append(e)
            barrier.abort()

    threads = [threading.Thread(target=target, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    try:
        barrier.wait(timeout)
        when_ready()
    except threading.BrokenBarrierError:
        pass
    for t in threads:
        t.join(timeout)
    # A failing thread breaks the barrier for the others; its own error comes first.
    real = [e for e in errors if not isinstance(e, threading.BrokenBarrierError)]
    if real or errors:
        raise (real or errors)[0]
    if any(t.is_alive() for t in threads):
        raise RuntimeError("a thread did not finish in time")


def threaded(args) -> dict:
    client = make_client(args.client, args.url, "generate_text")
    for _ in range(WARMUP_CALLS):
        checked_call(client)
    runs = []
    # The first run is not counted: it lets the client open a connection per thread.
    for _ in range(args.runs + 1):
        counts = [0] * args.threads
        window = {}

        def body(i, barrier):
            barrier.wait()
            deadline = window.setdefault("start", time.perf_counter()) + args.seconds
            calls = 0
            while time.perf_counter() < deadline:
                client.call()
                calls += 1
            counts[i] = calls

        _run_threads(args.threads, body, timeout=args.seconds + 60)
        runs.append(sum(counts) / (time.perf_counter() - window["start"]))
    return {"runs": runs[1:], "unit": "calls/s", "threads": args.threads}


def stream(args) -> dict:
    client = make_client(args.client, args.url, "stream_text")
    for _ in range(3):
        consume_stream(client)
    runs = [r * payloads.STREAM_EVENTS
            for r in _rates(lambda: consume_stream(client), args.runs, args.seconds)]
    return {"runs": runs, "unit": "chunks/s", "events_per_stream": payloads.STREAM_EVENTS}


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def _reset_peak_rss() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def memory(args) -> dict:
    """One run: RSS high-water mark with `streams` streams open at once, less the idle RSS."""
    client = make_client(args.client, args.url, "stream_text")
    # Idle means ready to work: runtime, pools and first-use allocations exist.
    if not isinstance(client, NoClient):
        consume_stream(client)
    gc.collect()
    peak_reset = _reset_peak_rss()
    idle = _status_kib("VmRSS")
    release = threading.Event()
    timeout = 60.0
    peak = {}

    def body(i, barrier):
        s = client.open_stream()
        next(iter(s))
        barrier.wait(timeout)
        release.wait(timeout)
        client.close(s)

    def when_ready():
        try:
            peak["hwm"] = _status_kib("VmHWM")
            peak["rss"] = _status_kib("VmRSS")
        finally:
            release.set()

    try:
        _run_threads(args.streams, body, timeout, when_ready)
    finally:
        release.set()
    if "hwm" not in peak:
        raise RuntimeError("the streams did not all open in time")
    top = peak["hwm"] if peak_reset else peak["rss"]
    return {"runs": [(top - idle) / args.streams], "unit": "KiB per stream",
            "idle_kib": idle, "peak_kib": top, "streams": args.streams,
            "peak_is_high_water_mark": peak_reset}


FIGURES = {"sequential": sequential, "threaded": threaded, "stream": stream, "memory": memory}


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("client", choices=sorted(CLIENTS))
    p.add_argument("figure", choices=sorted(FIGURES))
    p.add_argument("--url", required=True, help="server root, e.g. http://127.0.0.1:8080")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--seconds", type=float, default=1.0, help="length of one timed run")
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--streams", type=int, default=200)
    args = p.parse_args(argv)
    try:
        out = {"ok": True, **FIGURES[args.figure](args)}
        status = 0
    except Unavailable as e:
        out, status = {"ok": False, "unavailable": str(e)}, 0
    except Exception as e:
        out, status = {"ok": False, "error": f"{type(e).__name__}: {e}",
                       "traceback": traceback.format_exc()}, 1
    sys.stdout.write(json.dumps(out) + "\n")
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
