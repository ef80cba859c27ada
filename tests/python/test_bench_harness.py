"""The benchmark harness: its nginx, a quick run, cleanup when stopped, target rules."""

import http.client
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from host_names import host_for, loopback_name

import drelvo

BENCH = Path(__file__).resolve().parents[2] / "bench"
sys.path.append(str(BENCH))

import canned_server  # noqa: E402
import payloads  # noqa: E402
import run as harness  # noqa: E402

# The drelvo call each figure needs.
DRELVO_CALLS = {"sequential": "generate_text", "threaded": "generate_text",
                "stream": "stream_text", "memory": "stream_text"}


def _missing_call(method: str):
    """Why the harness reports drelvo as not available for `method`, or None."""
    if not hasattr(drelvo, "openai"):
        return "drelvo.openai does not exist"
    model = drelvo.openai("k", payloads.MODEL, base_url="http://127.0.0.1:9/v1")
    return None if hasattr(model, method) else f"drelvo Model.{method} does not exist"


def _refuses(port: int) -> bool:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except ConnectionRefusedError:
        return True


def _gone(pid: int) -> bool:
    """True when the process no longer runs (an unreaped zombie counts as gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def _wait_until(check, timeout=5.0) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.02)
    return check()


def _post(conn: http.client.HTTPConnection, path: str):
    conn.request("POST", path, body=payloads.request_body(),
                 headers={"Content-Type": "application/json"})
    r = conn.getresponse()
    return r, r.read().decode()


def test_canned_server_answers_post_and_leaves_nothing_behind():
    with canned_server.CannedServer() as srv:
        conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=5)
        r, body = _post(conn, payloads.JSON_PREFIX + payloads.ENDPOINT)
        assert (r.status, r.getheader("Content-Type")) == (200, "application/json")
        assert body == payloads.completion_body()
        assert 500 <= len(body) <= 800

        # Same connection: the clients rely on keep-alive across both endpoints.
        r, body = _post(conn, payloads.STREAM_PREFIX + payloads.ENDPOINT)
        assert (r.status, r.getheader("Content-Type")) == (200, "text/event-stream")
        assert not r.will_close
        events = [e for e in body.split("\n\n") if e]
        assert events[-1] == "data: [DONE]"
        chunks = [json.loads(e.removeprefix("data: ")) for e in events[:-1]]
        assert len(chunks) == payloads.STREAM_EVENTS
        assert {c["object"] for c in chunks} == {"chat.completion.chunk"}
        text = "".join(c["choices"][0]["delta"].get("content") or "" for c in chunks)
        assert text == payloads.stream_text()
        assert chunks[-1]["choices"][0]["finish_reason"] == "stop"
        conn.close()
        port, pid, root = srv.port, srv.pid, srv.root
    assert _refuses(port)
    assert _gone(pid)
    assert not os.path.exists(root)


def test_quick_run_reports_every_figure(tmp_path):
    # The module of the build tree, named as a folder, and the kind of build it is.
    tree = Path(os.environ.get("DRELVO_BUILD_TREE") or BENCH.parent / "build" / "main")
    out = tmp_path / "results.json"
    name, _ = loopback_name()
    r = subprocess.run([sys.executable, str(BENCH / "run.py"), "--quick", "--clients", "drelvo",
                        "--module", str(tree / "src" / "python"), "--out", str(out)]
                       + (["--name", name] if name else ["--no-name"]), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    results = json.loads(out.read_text())
    build = results["builds"]["drelvo"]
    assert build["module"].startswith(os.path.abspath(tree)) and build["kind"] in ("plain", "profile-guided")
    assert f"drelvo: {build['kind']} build, {build['module']}" in r.stdout
    for c in ("1", "8", "curl"):
        assert results["raw_limit"][c]["median"] > 0
    curl = results["raw_limit"]["curl"]
    assert curl["switches_per_call"] > 0 and curl["cpu_us_per_call"] > 0
    assert results["harness"]["memory"]["median"] > 0
    figures = results["figures"]
    assert figures["import"]["drelvo"]["status"] == "ok"
    for key, method in DRELVO_CALLS.items():
        entry = figures[key]["drelvo"]
        missing = _missing_call(method)
        if missing is None:
            assert entry["status"] == "ok" and entry["median"] > 0, entry
            if key == "sequential":
                for derived in ("switches", "cpu"):
                    assert figures[derived]["drelvo"]["median"] > 0
        else:
            assert entry == {"status": "n/a (not available)", "reason": missing}
    for f in harness.FIGURES:
        assert "openai" not in figures[f.key]
    # Measured by name too, as real services are reached, and the table says how.
    host_for("name")  # skipped here (failed in CI) without a name
    assert results["reached"]["drelvo_name"].startswith(f"by name through the system resolver, http://{name}:")
    assert "drelvo by name: by name through the system resolver" in r.stdout
    for key in harness.BY_NAME_FIGURES:
        assert figures[key]["drelvo_name"]["status"] == "ok" and figures[key]["drelvo_name"]["median"] > 0
        assert figures[f.key]["label"] in r.stdout


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGKILL],
                         ids=lambda s: s.name)
def test_nginx_stops_whenever_the_harness_stops(sig):
    root = None
    proc = subprocess.Popen([sys.executable, str(BENCH / "run.py"), "--quick",
                             "--clients", "drelvo"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        line = proc.stdout.readline() if ready else ""
        assert line.startswith("server: nginx pid "), line
        _, _, _, pid, _, url, _, root = line.split()
        pid, port = int(pid), int(url.rsplit(":", 1)[1])
        proc.send_signal(sig)
        assert proc.wait(timeout=30) != 0
        assert _wait_until(lambda: _refuses(port) and _gone(pid))
        # Only SIGKILL leaves the temp dir behind.
        assert os.path.exists(root) == (sig == signal.SIGKILL)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if root:
            shutil.rmtree(root, ignore_errors=True)


def test_a_stop_signal_that_lands_in_a_finalizer_still_stops_the_harness():
    # Python swallows an exception raised inside a finalizer. A signal handled
    # there, here just before the first measurement, must stop the harness all
    # the same.
    code = textwrap.dedent(f"""
        import os, signal, sys
        sys.path.insert(0, {str(BENCH)!r})
        import run

        class Finalized:
            def __del__(self):
                os.kill(os.getpid(), signal.SIGINT)
                sum(range(100))

        measure_wrk = run.measure_wrk

        def measure_wrk_after_a_signal(*args):
            Finalized()
            return measure_wrk(*args)

        run.measure_wrk = measure_wrk_after_a_signal
        sys.exit(run.main(["--quick", "--clients", "drelvo"]))
    """)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert r.returncode == 128 + signal.SIGINT, r.stdout + r.stderr
    _, _, _, pid, _, url, _, root = r.stdout.splitlines()[0].split()
    assert _refuses(int(url.rsplit(":", 1)[1])) and _gone(int(pid))
    assert not os.path.exists(root)


def _results(openai=None, drelvo=None, wrk1=None, curl=None):
    figures = {f.key: {} for f in harness.FIGURES}
    for client, values in (("openai", openai or {}), ("drelvo", drelvo or {})):
        for key, value in values.items():
            figures[key][client] = {"status": "ok", "median": value}
    raw = {k: {"status": "ok", "median": v} for k, v in (("1", wrk1), ("curl", curl)) if v}
    return {"figures": figures, "raw_limit": raw}


@pytest.mark.parametrize("results, expected", [
    (_results(openai={"sequential": 100, "stream": 1000}, wrk1=10_000, curl=5_000),
     dict.fromkeys(("sequential", "switches", "threaded", "stream", "memory", "import"), "n/a")),
    (_results(openai={"sequential": 100}, drelvo={"sequential": 1000}, curl=2_000),
     {"sequential": "met"}),
    (_results(openai={"sequential": 100}, drelvo={"sequential": 999}, curl=1_000),
     {"sequential": "not met"}),
    # Ten times the SDK is not enough when the bare curl loop says the client is the bottleneck.
    (_results(openai={"sequential": 100}, drelvo={"sequential": 1000}, curl=2_001),
     {"sequential": "not met"}),
    (_results(openai={"sequential": 100}, drelvo={"sequential": 1000}, wrk1=1_000),
     {"sequential": "n/a"}),
    (_results(drelvo={"switches": 1.5}), {"switches": "met"}),
    (_results(drelvo={"switches": 1.51}), {"switches": "not met"}),
    (_results(drelvo={"threaded": 1000}, wrk1=1_000), {"threaded": "met"}),
    (_results(drelvo={"threaded": 999}, wrk1=1_000), {"threaded": "not met"}),
    (_results(openai={"stream": 10}, drelvo={"stream": 100}), {"stream": "met"}),
    (_results(openai={"stream": 10}, drelvo={"stream": 99}), {"stream": "not met"}),
    (_results(drelvo={"memory": 64, "import": 20}), {"memory": "met", "import": "met"}),
    (_results(drelvo={"memory": 64.1, "import": 20.1}),
     {"memory": "not met", "import": "not met"}),
])
def test_target_status(results, expected):
    harness.evaluate_targets(results)
    assert {k: results["figures"][k]["target_status"] for k in expected} == expected
