"""End-to-end benchmarks: drelvo and the official `openai` package against one local nginx.

    python bench/run.py [--quick] [--clients openai,drelvo] [--module PATH] [--baseline PATH]
                        [--rounds N] [--out PATH]

Starts nginx with canned Chat Completions answers on 127.0.0.1, measures the
raw HTTP limit with wrk and a bare libcurl loop (bench/curl_loop.cpp), then runs every figure of every client in a fresh
interpreter (bench/worker.py), prints a table and writes the results as JSON.
The floor for figure (a) is libcurl from ctypes plus `json.loads` of drelvo's
result text. drelvo is the module installed in .venv unless --module names
another build: a folder holding drelvo.abi3.so, or a wheel (scripts/wheel).
--baseline PATH measures a further build the same way (an earlier one, or the
other kind) as client "baseline", each figure right after drelvo's, and
--rounds repeats that pairing so that both see the same load on the machine.
The table and the results say which kind of build each is: plain or
profile-guided, as the module records it. drelvo is measured by address and,
as real services are reached, by this machine's host name through the system
resolver ("drelvo by name", where the name resolves to 127.0.0.1 alone;
--no-name leaves it out); the table says which URL each used.
nginx is stopped on every way out. Exit status 1 when a measurement failed;
a client that lacks the calls a figure needs is reported as not available.
"""

import argparse
import atexit
import datetime
import importlib.metadata
import importlib.util
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import payloads  # noqa: E402
from loopback import loopback_only  # noqa: E402
import procutil  # noqa: E402
from canned_server import CannedServer, nginx_version  # noqa: E402

ROOT = os.path.dirname(HERE)
DEFAULT_OUT = os.path.join(HERE, "results", "latest.json")
CURL_LOOP = os.path.join(ROOT, "build", "main", "bench", "curl_loop")
CLIENTS = ("openai", "drelvo", "drelvo_name", "baseline")
# The figures "drelvo by name" is measured for: those of the calls' route.
BY_NAME_FIGURES = ("sequential", "own", "threaded", "stream")
NOT_AVAILABLE = "n/a (not available)"
WRK_CONNECTIONS = (1, 8)


class Figure:
    """`detail_of`: a figure read from the detail of another figure's measurement
    (figure key, detail key) instead of measured on its own."""

    def __init__(self, key, label, unit, higher_is_better, fmt, detail_of=None):
        self.key, self.label, self.unit = key, label, unit
        self.higher_is_better, self.fmt, self.detail_of = higher_is_better, fmt, detail_of


FIGURES = (
    Figure("sequential", "(a) sequential calls/s", "calls/s", True, "{:,.0f}"),
    Figure("switches", "(a) context switches/call", "switches per call", False, "{:,.2f}",
           ("sequential", "switches_per_call")),
    Figure("cpu", "(a) CPU µs/call", "µs per call", False, "{:,.0f}",
           ("sequential", "cpu_us_per_call")),
    Figure("own", "(a) calls/s, result text only", "calls/s", True, "{:,.0f}"),
    Figure("own_cpu", "(a) own CPU µs/call (no json.loads)", "µs per call", False, "{:,.0f}",
           ("own", "cpu_us_per_call")),
    Figure("threaded", "(b) calls/s, {threads} threads", "calls/s", True, "{:,.0f}"),
    Figure("stream", "(c) stream chunks/s", "chunks/s", True, "{:,.0f}"),
    Figure("memory", "(d) KiB per open stream", "KiB per stream", False, "{:,.1f}"),
    Figure("import", "(e) import time, ms", "ms", False, "{:,.1f}"),
)


class Target:
    """What drelvo should reach on one figure: check() over the medians named in `inputs`."""

    def __init__(self, figure, text, inputs, check):
        self.figure, self.text, self.inputs, self.check = figure, text, inputs, check


TARGETS = (
    Target("sequential", "≥ 10× openai, ≥ 50 % of bare curl",
           (("drelvo", "sequential"), ("openai", "sequential"), ("wrk", "curl")),
           lambda d, o, c: d >= 10 * o and d >= 0.5 * c),
    Target("switches", "≤ 1.5", (("drelvo", "switches"),), lambda d: d <= 1.5),
    Target("cpu", "≤ 1.4× floor CPU", (("drelvo", "cpu"), ("wrk", "floor_cpu")),
           lambda d, f: d <= 1.4 * f),
    Target("own_cpu", "≤ 2× bare curl CPU", (("drelvo", "own_cpu"), ("wrk", "curl_cpu")),
           lambda d, c: d <= 2 * c),
    Target("threaded", "≥ wrk 1 connection", (("drelvo", "threaded"), ("wrk", 1)),
           lambda d, w: d >= w),
    Target("stream", "≥ 10× openai", (("drelvo", "stream"), ("openai", "stream")),
           lambda d, o: d >= 10 * o),
    Target("memory", "≤ 64 KiB", (("drelvo", "memory"),), lambda d: d <= 64),
    Target("import", "≤ 20 ms", (("drelvo", "import"),), lambda d: d <= 20),
)


def medians(results: dict) -> dict:
    """{"openai"|"drelvo": {figure: median or None},
    "wrk": {connections or "curl" (the bare libcurl loop): median or None}}."""
    m = {c: {f.key: entry(results, f.key, c).get("median") for f in FIGURES} for c in CLIENTS}
    m["wrk"] = {c: results["raw_limit"].get(str(c), {}).get("median")
                for c in WRK_CONNECTIONS + ("curl",)}
    for key in ("curl", "floor"):
        m["wrk"][key + "_cpu"] = results["raw_limit"].get(key, {}).get("cpu_us_per_call")
    return m


def entry(results: dict, figure: str, client: str) -> dict:
    return results["figures"][figure].get(client) or {}


def entry_from_detail(results: dict, fig: Figure, client: str) -> dict:
    source, key = fig.detail_of
    e = entry(results, source, client)
    if e.get("status") != "ok":
        return {k: v for k, v in e.items() if k in ("status", "reason", "error")}
    return {"status": "ok", "median": e[key]}


def evaluate_targets(results: dict) -> None:
    """Sets each figure's "target" and "target_status" (met, not met, n/a)."""
    m = medians(results)
    for t in TARGETS:
        values = [m[source][key] for source, key in t.inputs]
        ok = None if None in values else t.check(*values)
        results["figures"][t.figure].update(
            target=t.text, target_status="n/a" if ok is None else ("met" if ok else "not met"))


# ---------------------------------------------------------------------------
# Measuring


def _summary(runs: list, **detail) -> dict:
    return {"status": "ok", "median": round(statistics.median(runs), 3),
            "runs": [round(r, 3) for r in runs], **detail}


def _error(text: str) -> dict:
    return {"status": "error", "error": text}


class _StopRequest:
    """A stop signal (SIGINT, SIGTERM, SIGHUP), noted by its handler and acted on by the harness.

    The handler raises nothing: an exception raised from a handler lands wherever the
    harness happens to be, which may be a finalizer, which swallows it (the harness then
    ran to the end and exited 0), or the middle of stopping nginx. It only notes the
    signal and ends the measuring process being waited for; `check` then leaves through
    the ordinary way out, which stops nginx.
    """

    signum = None
    child = None

    @classmethod
    def handle(cls, signum, frame):
        if cls.signum is None:
            cls.signum = signum
        child = cls.child
        if child is not None:
            child.terminate()

    @classmethod
    def check(cls):
        if cls.signum is not None:
            raise SystemExit(128 + cls.signum)


def _run(cmd, timeout, **kw):
    """subprocess.run for the measuring processes; raises SystemExit once a stop signal came."""
    _StopRequest.check()
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=procutil.clean_env(), preexec_fn=procutil.die_with_parent,
                          stdin=subprocess.DEVNULL, **kw) as proc:
        _StopRequest.child = proc
        try:
            if _StopRequest.signum is not None:
                proc.terminate()
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
        finally:
            _StopRequest.child = None
    _StopRequest.check()
    return subprocess.CompletedProcess(cmd, proc.returncode, stdout, stderr)


def measure_wrk(url: str, connections: int, runs: int, seconds: int) -> dict:
    """POSTs the request body with wrk, one thread per connection."""
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write('wrk.method = "POST"\n'
                f"wrk.body = {json.dumps(payloads.request_body())}\n"
                'wrk.headers["Content-Type"] = "application/json"\n'
                f'wrk.headers["Authorization"] = "Bearer {payloads.API_KEY}"\n')
        script = f.name
    try:
        rates = []
        for _ in range(runs):
            cmd = ["wrk", f"-t{connections}", f"-c{connections}", f"-d{seconds}s", "-s", script,
                   url + payloads.JSON_PREFIX + payloads.ENDPOINT]
            try:
                r = _run(cmd, timeout=seconds + 30)
            except subprocess.TimeoutExpired:
                return _error("wrk timed out")
            rate = re.search(r"^Requests/sec:\s+([\d.]+)", r.stdout, re.M)
            if r.returncode != 0 or rate is None:
                return _error(f"wrk failed ({r.returncode}): {(r.stderr or r.stdout).strip()}")
            bad = re.search(r"^\s*(Non-2xx or 3xx responses|Socket errors):.*$", r.stdout, re.M)
            if bad:
                return _error("wrk: " + bad.group(0).strip())
            rates.append(float(rate.group(1)))
        return _summary(rates, unit="requests/s", connections=connections)
    finally:
        os.unlink(script)


def _run_for_json(name: str, cmd, timeout: float):
    """Runs a measuring process that prints its result as a last JSON line: (result, None)
    or (None, error entry)."""
    try:
        r = _run(cmd, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, _error(f"{name} timed out")
    try:
        return json.loads(r.stdout.strip().splitlines()[-1]), None
    except (IndexError, ValueError):
        return None, _error(f"{name} exited with {r.returncode}: {r.stderr.strip()[-2000:]}")


def measure_curl_loop(url: str, runs: int, seconds: float) -> dict:
    """The bare libcurl easy-handle loop on the JSON endpoint, one connection."""
    if not os.access(CURL_LOOP, os.X_OK):
        return _error(f"{CURL_LOOP} not built; run scripts/setup")
    cmd = [CURL_LOOP, url + payloads.JSON_PREFIX + payloads.ENDPOINT, payloads.request_body(),
           "Bearer " + payloads.API_KEY, str(seconds), str(runs)]
    out, error = _run_for_json("curl_loop", cmd, 60 + runs * seconds * 2)
    if error:
        return error
    return _summary(out.pop("runs"), unit="requests/s", connections=1, **out)


def subtract_harness(measured: dict, harness: dict) -> dict:
    """A client's memory figure less the harness's own cost per stream (its waiting thread)."""
    if measured.get("status") != "ok" or harness.get("status") != "ok":
        return measured
    raw = measured["runs"]
    return _summary([r - harness["median"] for r in raw],
                    **{k: v for k, v in measured.items() if k not in ("status", "median", "runs")},
                    raw_runs=raw, harness_kib_per_stream=harness["median"])


def module_folder(path: str, p) -> str:
    """The folder to import drelvo from: `path` itself, or a wheel unpacked."""
    if os.path.isfile(path) and path.endswith(".whl"):
        folder = tempfile.mkdtemp(prefix="drelvo-bench-wheel-")
        atexit.register(shutil.rmtree, folder, True)
        try:
            with zipfile.ZipFile(path) as wheel:
                wheel.extractall(folder)
        except (OSError, zipfile.BadZipFile) as exc:
            p.error(f"{path}: not a readable wheel ({exc})")
        path = folder
    if not os.path.isdir(path):
        p.error(f"{path} is neither a folder nor a wheel")
    if not any(n.startswith("drelvo") and n.endswith(".so") for n in os.listdir(path)):
        p.error(f"{path} holds no drelvo module")
    return os.path.abspath(path)


def build_of(folder) -> dict:
    """The module drelvo imports from `folder` (None: the installed one) and the
    kind of build it records: plain, profile-guided or instrumented."""
    if folder:
        names = sorted(n for n in os.listdir(folder) if n.startswith("drelvo") and n.endswith(".so"))
        module = os.path.join(folder, names[0]) if names else None
    else:
        spec = importlib.util.find_spec("drelvo")
        module = spec.origin if spec else None
    kind = "unknown"
    if module:
        with open(module, "rb") as f:
            found = re.search(rb"drelvo build: ([a-z-]+)", f.read())
        if found:
            kind = found.group(1).decode()
    return {"module": module, "kind": kind}


def module_dir(client: str, args):
    return {"drelvo": args.module, "drelvo_name": args.module, "baseline": args.baseline}.get(client)


def loopback_name(name=None):
    """`name`, else this machine's name, when the system resolver maps it to
    127.0.0.1 alone, and None; else None and why not."""
    return loopback_only(name or socket.gethostname())


def client_url(client: str, url: str, name) -> str:
    """The server's URL as `client` reaches it: by name for "drelvo_name"."""
    return url.replace("://127.0.0.1:", f"://{name}:", 1) if client == "drelvo_name" else url


def measure_worker(client: str, figure: str, url: str, args) -> dict:
    """One fresh interpreter per figure (per run for memory, whose peak is per process)."""
    processes = args.memory_runs if figure == "memory" else 1
    per_process_runs = 1 if figure == "memory" else args.runs
    runs, detail = [], {}
    for _ in range(processes):
        cmd = [sys.executable, os.path.join(HERE, "worker.py"), client, figure, "--url", url,
               "--runs", str(per_process_runs), "--seconds", str(args.seconds),
               "--threads", str(args.threads), "--streams", str(args.streams)]
        if module_dir(client, args):
            cmd += ["--module-dir", module_dir(client, args)]
        out, error = _run_for_json("worker", cmd, 120 + per_process_runs * args.seconds * 2)
        if error:
            return error
        if out.get("unavailable"):
            return {"status": NOT_AVAILABLE, "reason": out["unavailable"]}
        if not out.get("ok"):
            return _error(out.get("error", "worker failed"))
        runs += out.pop("runs")
        for k in ("ok", "unit"):
            out.pop(k, None)
        if figure == "memory":
            detail.setdefault("per_run", []).append(out)
        else:
            detail = out
    return _summary(runs, **detail)


def measure_import(client: str, args) -> dict:
    folder = module_dir(client, args)
    path = f"import sys; sys.path.insert(0, {folder!r}); " if folder else ""
    code = (path + "import time; t = time.perf_counter(); import {0}; "
            "print((time.perf_counter() - t) * 1000)").format(
                "drelvo" if client == "baseline" else client)
    times = []
    # The first, untimed run writes the byte-code caches.
    for i in range(args.import_runs + 1):
        try:
            r = _run([sys.executable, "-c", code], timeout=120)
        except subprocess.TimeoutExpired:
            return _error(f"import {client} timed out")
        if r.returncode != 0:
            return _error(f"import {client} failed: {r.stderr.strip()[-2000:]}")
        if i:
            times.append(float(r.stdout.strip()))
    return _summary(times)


# ---------------------------------------------------------------------------
# Reporting


def _fmt(fig: Figure, e: dict) -> str:
    if e.get("status") == "ok":
        return fig.fmt.format(e["median"])
    return e.get("status", "-")


def _ratio(fig: Figure, results: dict, other: str = "openai") -> str:
    """drelvo's gain over `other`: above 1 when drelvo is better."""
    d = entry(results, fig.key, "drelvo").get("median")
    o = entry(results, fig.key, other).get("median")
    if not d or not o:
        return ""
    return f"{(d / o if fig.higher_is_better else o / d):,.1f}×"


def format_table(results: dict) -> str:
    s = results["settings"]
    lines = [f"raw HTTP limit (wrk, POST {payloads.JSON_PREFIX}{payloads.ENDPOINT}, "
             f"median of {s['wrk_runs']} × {s['wrk_seconds']} s)"]
    for c in WRK_CONNECTIONS:
        e = results["raw_limit"].get(str(c), {})
        value = f"{e['median']:,.0f} requests/s" if e.get("status") == "ok" else e.get("error", "-")
        lines.append(f"  {c} connection{'s' if c > 1 else ' '}   {value}")
    e = results["raw_limit"].get("curl", {})
    if e.get("status") == "ok":
        value = (f"{e['median']:,.0f} requests/s, {e['switches_per_call']:.2f} context switches "
                 f"and {e['cpu_us_per_call']:,.0f} µs CPU per call")
    else:
        value = e.get("error", "-")
    lines.append(f"bare libcurl easy-handle loop, 1 connection (median of {s['runs']} × "
                 f"{s['seconds']:g} s): {value}")
    e = results["raw_limit"].get("floor", {})
    value = (f"{e['median']:,.0f} calls/s, {e['cpu_us_per_call']:,.0f} µs CPU per call"
             if e.get("status") == "ok" else e.get("error", e.get("status", "-")))
    lines.append(f"floor for (a), libcurl from ctypes plus json.loads of the result text: {value}")
    for client, build in results.get("builds", {}).items():
        lines.append(f"{client}: {build['kind']} build, {build['module']}")
    for client, how in results.get("reached", {}).items():
        lines.append(f"{client.replace('_', ' by ')}: {how}")
    h = results.get("harness", {}).get("memory", {})
    if h.get("status") == "ok":
        lines.append(f"harness thread per stream: {h['median']:,.1f} KiB (subtracted from (d))")
    lines.append("")
    baseline = bool(s.get("baseline"))
    by_name = any(entry(results, f.key, "drelvo_name") for f in FIGURES)
    rows = [("figure", "openai", "drelvo", "drelvo gain", "drelvo target", "status")
            + (("by name",) if by_name else ()) + (("baseline", "vs baseline") if baseline else ())]
    for fig in FIGURES:
        f = results["figures"][fig.key]
        row = (f["label"], _fmt(fig, entry(results, fig.key, "openai")),
               _fmt(fig, entry(results, fig.key, "drelvo")), _ratio(fig, results),
               f.get("target", ""), f.get("target_status", ""))
        if by_name:
            row += (_fmt(fig, entry(results, fig.key, "drelvo_name")) if entry(results, fig.key, "drelvo_name")
                    else "-",)
        if baseline:
            row += (_fmt(fig, entry(results, fig.key, "baseline")),
                    _ratio(fig, results, "baseline"))
        rows.append(row)
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for i, r in enumerate(rows):
        cells = [r[0].ljust(widths[0])] + [r[j].rjust(widths[j]) for j in (1, 2, 3)] + \
                [r[4].ljust(widths[4]), r[5].ljust(widths[5])] + \
                [r[j].rjust(widths[j]) for j in range(6, len(r))]
        lines.append("  ".join(cells).rstrip())
        if i == 0:
            lines.append("  ".join("-" * w for w in widths).rstrip())
    errors = [f"error: {c} {f.key}: {entry(results, f.key, c)['error']}"
              for f in FIGURES for c in CLIENTS
              if entry(results, f.key, c).get("status") == "error" and not f.detail_of]
    errors += [f"error: {name}: {e['error']}" for name, e in
               [("bare curl loop", results["raw_limit"].get("curl", {})),
                ("floor", results["raw_limit"].get("floor", {})),
                ("harness memory", results.get("harness", {}).get("memory", {}))]
               if e.get("status") == "error"]
    if errors:
        lines += [""] + errors
    return "\n".join(lines)


def _version(dist: str) -> str:
    try:
        return importlib.metadata.version(dist)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def environment() -> dict:
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    try:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
    except OSError:
        commit = ""  # no git on the machine: the sources came some other way
    wrk = subprocess.run(["wrk", "-v"], capture_output=True, text=True)
    return {
        "cpus": os.cpu_count(), "cpu": cpu, "platform": platform.platform(),
        "python": platform.python_version(), "openai": _version("openai"),
        "drelvo": _version("drelvo"), "commit": commit or None,
        "nginx": nginx_version(), "wrk": (wrk.stdout or wrk.stderr).split(" Copyright")[0].strip(),
    }


def write_json(results: dict, path: str) -> None:
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, path)


# ---------------------------------------------------------------------------


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true",
                   help="few, short runs: checks that everything works, figures are rough")
    p.add_argument("--clients", default="openai,drelvo",
                   help="comma-separated subset of: openai, drelvo")
    p.add_argument("--module", metavar="PATH",
                   help="the drelvo build to measure: a folder holding drelvo.abi3.so or a wheel "
                        "(default: the module installed in .venv)")
    p.add_argument("--baseline", metavar="PATH",
                   help="a further build of drelvo (folder or wheel), measured as client 'baseline'")
    p.add_argument("--rounds", type=int, default=1,
                   help="measure every figure of every client this many times, interleaved")
    p.add_argument("--figures", default=",".join(f.key for f in FIGURES if not f.detail_of),
                   help="comma-separated subset of the measured figures")
    p.add_argument("--out", help=f"results file (default {os.path.relpath(DEFAULT_OUT, ROOT)}; "
                                 "--quick writes none unless given)")
    p.add_argument("--runs", type=int, help="runs per figure (default 5, quick 2)")
    p.add_argument("--seconds", type=float, help="length of one timed run (default 1, quick 0.2)")
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--streams", type=int, default=200)
    p.add_argument("--no-name", dest="by_name", action="store_false",
                   help="measure drelvo by address only, not also by this machine's host name")
    p.add_argument("--name", help="the host name to measure drelvo by (default: this machine's own); "
                                  "it must resolve to 127.0.0.1 alone")
    args = p.parse_args(argv)
    args.clients = [c for c in args.clients.split(",") if c]
    unknown = set(args.clients) - {"openai", "drelvo"}
    if unknown:
        p.error("unknown client: " + ", ".join(sorted(unknown)))
    if args.module:
        args.module = module_folder(args.module, p)
    if args.baseline:
        args.baseline = module_folder(args.baseline, p)
        args.clients.append("baseline")
    args.figures = [f for f in args.figures.split(",") if f]
    unknown = set(args.figures) - {f.key for f in FIGURES if not f.detail_of}
    if unknown:
        p.error("unknown figure: " + ", ".join(sorted(unknown)))
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    q = args.quick
    args.runs = args.runs or (2 if q else 5)
    args.seconds = args.seconds or (0.2 if q else 1.0)
    args.memory_runs = 1 if q else 3
    args.import_runs = 3 if q else 10
    args.wrk_runs = 1 if q else 3
    args.wrk_seconds = 1 if q else 2
    if args.out is None and not q:
        args.out = DEFAULT_OUT
    return args


def _progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def merge_rounds(entries: list) -> dict:
    """One entry from the same measurement's rounds: the runs of all rounds, and
    each detail as the median over rounds (per-run CPU figures pooled first)."""
    if len(entries) == 1 or any(e.get("status") != "ok" for e in entries):
        return next((e for e in entries if e.get("status") != "ok"), entries[0])
    runs = [r for e in entries for r in e["runs"]]
    detail = {}
    for key, value in entries[0].items():
        if key in ("status", "median", "runs"):
            continue
        values = [e.get(key) for e in entries]
        if key == "cpu_runs":
            detail[key] = [v for vs in values for v in vs]
        elif all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
            detail[key] = statistics.median(values)
        else:
            detail[key] = value
    if "cpu_runs" in detail:
        detail["cpu_us_per_call"] = statistics.median(detail["cpu_runs"])
    return _summary(runs, **detail)


def run(args) -> dict:
    results = {
        "generated": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "quick": args.quick,
        "environment": environment(),
        "settings": {k: getattr(args, k) for k in
                     ("runs", "seconds", "threads", "streams", "memory_runs", "import_runs",
                      "wrk_runs", "wrk_seconds", "rounds", "module", "baseline")},
        "builds": {c: build_of(module_dir(c, args)) for c in ("drelvo", "baseline") if c in args.clients},
        "reached": {},
        "raw_limit": {},
        "harness": {},
        "figures": {f.key: {"label": f.label.format(threads=args.threads), "unit": f.unit}
                    for f in FIGURES},
    }
    measured = {}  # (figure or raw-limit key, client) -> entries of every round

    def note(key, client, entry):
        measured.setdefault((key, client), []).append(entry)

    name, why = loopback_name(args.name) if "drelvo" in args.clients and args.by_name else (None, None)
    with CannedServer() as server:
        print(f"server: nginx pid {server.pid} on {server.url} files {server.root}", flush=True)
        if "drelvo" in args.clients:
            results["reached"]["drelvo"] = f"by address, {server.url}"
        if name:
            results["reached"]["drelvo_name"] = (f"by name through the system resolver, "
                                                 f"{client_url('drelvo_name', server.url, name)}")
        elif why:
            results["reached"]["drelvo_name"] = f"not measured: {why}"
        clients = [c for c in CLIENTS if c in args.clients or (c == "drelvo_name" and name)]
        for c in WRK_CONNECTIONS:
            _progress(f"wrk, {c} connection(s) ...")
            results["raw_limit"][str(c)] = measure_wrk(server.url, c, args.wrk_runs,
                                                       args.wrk_seconds)
        for r in range(args.rounds):
            if args.rounds > 1:
                _progress(f"round {r + 1} of {args.rounds}")
            _progress("bare libcurl loop ...")
            note("curl", None, measure_curl_loop(server.url, args.runs, args.seconds))
            _progress("floor: libcurl from ctypes and json.loads ...")
            note("floor", None, measure_worker("floor", "sequential", server.url, args))
            for fig in FIGURES:
                if fig.detail_of or fig.key not in args.figures:
                    continue
                if fig.key == "memory" and r == 0:
                    _progress("harness: memory of a client that opens nothing ...")
                    results["harness"]["memory"] = measure_worker("none", "memory", server.url,
                                                                  args)
                for client in clients:
                    if client == "drelvo_name" and fig.key not in BY_NAME_FIGURES:
                        continue
                    _progress(f"{client.replace('_', ' by ')}: {fig.label.format(threads=args.threads)} ...")
                    if fig.key == "import":
                        entry = measure_import(client, args)
                    else:
                        entry = measure_worker(client, fig.key, client_url(client, server.url, name), args)
                        if fig.key == "memory":
                            entry = subtract_harness(entry, results["harness"]["memory"])
                    note(fig.key, client, entry)
    results["raw_limit"]["curl"] = merge_rounds(measured[("curl", None)])
    results["raw_limit"]["floor"] = merge_rounds(measured[("floor", None)])
    for fig in FIGURES:
        for client in clients:
            if fig.detail_of:
                if fig.detail_of[0] in args.figures and (fig.detail_of[0], client) in measured:
                    results["figures"][fig.key][client] = entry_from_detail(results, fig, client)
            elif (fig.key, client) in measured:
                results["figures"][fig.key][client] = merge_rounds(measured[(fig.key, client)])
    evaluate_targets(results)
    return results


def has_errors(results: dict) -> bool:
    entries = list(results["raw_limit"].values()) + list(results.get("harness", {}).values())
    entries += [entry(results, f.key, c) for f in FIGURES for c in CLIENTS]
    return any(e.get("status") == "error" for e in entries)


def main(argv=None) -> int:
    args = parse_args(argv)
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _StopRequest.handle)
    if shutil.which("wrk") is None:
        _progress("wrk not found; run scripts/setup")
        return 1
    results = run(args)
    _StopRequest.check()
    print(format_table(results))
    if args.out:
        write_json(results, args.out)
        print(f"\nwrote {args.out}")
    return 1 if has_errors(results) else 0


if __name__ == "__main__":
    sys.exit(main())
