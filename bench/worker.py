"""Measures one figure for one client, in a fresh interpreter started by run.py.

    python bench/worker.py CLIENT FIGURE --url URL [options]

Prints one JSON object on stdout: {"ok": true, "runs": [...], ...} with one value
per run, {"ok": false, "unavailable": reason} when the client lacks the calls
the figure needs, or {"ok": false, "error": text} (exit status 1).

Every measured call ends with the answer text in Python, as a caller needs it:
the attribute for `openai`, `json.loads` of the returned text for drelvo; the
figure "own" leaves the `json.loads` out, to show what drelvo itself costs.
The client "floor" posts through libcurl from ctypes and then `json.loads`
drelvo's result text for the same answer: the least a call returning that
text can cost from Python. "baseline" is drelvo imported from --module-dir
(an earlier build, to compare against in the same run).
"""

import argparse
import ctypes
import ctypes.util
import gc
import json
import os
import subprocess
import resource
import statistics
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

    def call_text(self) -> str:
        return self._json.generate_text(self.PROMPT, self.OPTS)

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


def result_text(url: str) -> str:
    """drelvo's result text for the canned answer, made in a child process so that
    the measuring one never loads drelvo."""
    code = ("import sys, worker; sys.stdout.write(worker.DrelvoClient(sys.argv[1]).call_text())")
    r = subprocess.run([sys.executable, "-c", code, url], capture_output=True, text=True,
                       cwd=os.path.dirname(os.path.abspath(__file__)), timeout=60, check=True)
    return r.stdout


class _Curl:
    """One libcurl easy handle through ctypes, its options set once, posting the
    benchmark request."""

    CURLOPT_URL = 10002
    CURLOPT_POSTFIELDS = 10015
    CURLOPT_HTTPHEADER = 10023
    CURLOPT_WRITEFUNCTION = 20011
    CURLOPT_POSTFIELDSIZE = 60
    CURLOPT_NOSIGNAL = 99
    CURLOPT_PROXY = 10004
    CURLINFO_RESPONSE_CODE = 0x200002
    WRITE = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t,
                             ctypes.c_void_p)

    def __init__(self, url: str):
        lib = ctypes.CDLL(ctypes.util.find_library("curl"))
        lib.curl_easy_init.restype = ctypes.c_void_p
        lib.curl_easy_setopt.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        lib.curl_easy_perform.argtypes = [ctypes.c_void_p]
        lib.curl_easy_getinfo.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        lib.curl_slist_append.restype = ctypes.c_void_p
        lib.curl_slist_append.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self._lib = lib
        self._handle = lib.curl_easy_init()
        # Kept alive as long as the handle uses them.
        self._url = (url + payloads.JSON_PREFIX + payloads.ENDPOINT).encode()
        self._body = payloads.request_body().encode()
        self._proxy = b""
        headers = lib.curl_slist_append(None, b"Content-Type: application/json")
        self._headers = lib.curl_slist_append(headers,
                                              b"Authorization: Bearer " + payloads.API_KEY.encode())
        self._chunks = []
        self._write = self.WRITE(self._on_write)
        h = self._handle
        lib.curl_easy_setopt(h, self.CURLOPT_URL, self._url)
        lib.curl_easy_setopt(h, self.CURLOPT_HTTPHEADER, self._headers)
        lib.curl_easy_setopt(h, self.CURLOPT_POSTFIELDS, self._body)
        lib.curl_easy_setopt(h, self.CURLOPT_POSTFIELDSIZE, len(self._body))
        lib.curl_easy_setopt(h, self.CURLOPT_WRITEFUNCTION, ctypes.cast(self._write, ctypes.c_void_p))
        lib.curl_easy_setopt(h, self.CURLOPT_NOSIGNAL, 1)
        lib.curl_easy_setopt(h, self.CURLOPT_PROXY, self._proxy)

    def _on_write(self, data, size, count, _):
        self._chunks.append(ctypes.string_at(data, size * count))
        return size * count

    def post(self) -> bytes:
        self._chunks.clear()
        status = ctypes.c_long(0)
        if (self._lib.curl_easy_perform(self._handle) != 0
                or self._lib.curl_easy_getinfo(self._handle, self.CURLINFO_RESPONSE_CODE,
                                               ctypes.byref(status)) != 0
                or status.value != 200):
            raise RuntimeError(f"curl request failed (status {status.value})")
        return b"".join(self._chunks)


class FloorClient:
    """What a call costs that only posts and reads the answer through libcurl and
    then `json.loads` drelvo's result text for it."""

    def __init__(self, url: str):
        self._text = result_text(url)
        self._curl = _Curl(url)

    def require(self, method: str) -> None:
        if method != "generate_text":
            raise Unavailable(f"the floor client has no {method}")

    def call(self) -> str:
        if not self._curl.post():
            raise RuntimeError("empty answer")
        return json.loads(self._text)["text"]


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


CLIENTS = {"openai": OpenAIClient, "drelvo": DrelvoClient, "drelvo_name": DrelvoClient, "baseline": DrelvoClient,
           "floor": FloorClient, "none": NoClient}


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


def _sequential(args, client, action) -> dict:
    for _ in range(WARMUP_CALLS):
        checked_call(client)
    runs, cpu_runs, calls, switches = [], [], 0, 0
    for _ in range(args.runs):
        count = []
        # RUSAGE_SELF covers every thread of the process: the client's own threads count.
        before = resource.getrusage(resource.RUSAGE_SELF)
        runs += _rates(action, 1, args.seconds, count)
        after = resource.getrusage(resource.RUSAGE_SELF)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        cpu_runs.append(round(cpu * 1e6 / count[0], 3))
        calls += count[0]
        switches += (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw)
    return {"runs": runs, "unit": "calls/s", "switches_per_call": round(switches / calls, 3),
            "cpu_us_per_call": statistics.median(cpu_runs), "cpu_runs": cpu_runs}


def sequential(args) -> dict:
    client = make_client(args.client, args.url, "generate_text")
    return _sequential(args, client, client.call)


def own(args) -> dict:
    """Sequential calls that stop at the result text: the client's own cost."""
    client = make_client(args.client, args.url, "generate_text")
    if not hasattr(client, "call_text"):
        raise Unavailable(f"the {args.client} client returns no result text")
    return _sequential(args, client, client.call_text)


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


FIGURES = {"sequential": sequential, "own": own, "threaded": threaded, "stream": stream, "memory": memory}


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("client", choices=sorted(CLIENTS))
    p.add_argument("figure", choices=sorted(FIGURES))
    p.add_argument("--url", required=True, help="server root, e.g. http://127.0.0.1:8080")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--seconds", type=float, default=1.0, help="length of one timed run")
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--streams", type=int, default=200)
    p.add_argument("--module-dir", help="folder to import drelvo from, before the installed one")
    args = p.parse_args(argv)
    if args.module_dir:
        sys.path.insert(0, args.module_dir)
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
