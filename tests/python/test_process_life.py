"""The module across the life of a process: interpreter exit while daemon
threads are inside calls, and fork after the runtime has started."""

import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

from openai_stand_in import OpenAIStandIn, Reply
from realtime_stand_in import RealtimeStandIn

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def service():
    with OpenAIStandIn() as s:
        yield s


def run_script(script, *args, timeout=30):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *args], capture_output=True, text=True,
                          cwd=ROOT, timeout=timeout)


EXIT_WITH_DAEMONS_INSIDE_CALLS = """
    import sys, threading, time
    import drelvo
    model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
    def loop(i):
        while True:
            if i % 2:
                model.generate_text('"hi"')
            else:
                for _ in model.stream_text('"hi"'):
                    pass
    for i in range(16):
        threading.Thread(target=loop, args=(i,), daemon=True).start()
    time.sleep(0.3)
"""


def test_interpreter_exit_with_daemon_threads_inside_calls(service):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        runs = list(pool.map(lambda _: run_script(EXIT_WITH_DAEMONS_INSIDE_CALLS, service.base_url), range(20)))
    failed = [(r.returncode, r.stderr[-500:]) for r in runs if r.returncode != 0]
    assert failed == []


# Prepended to the fork scripts: the child's exit status, or the parent's
# exit when the child is still running after 5 s.
WAIT_FOR_CHILD = """
    import os, sys, time

    def wait_for_child(pid):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return status
            time.sleep(0.02)
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        sys.exit("the child hung")
"""

FORK_AFTER_A_CALL = WAIT_FOR_CHILD + """
    import json
    import drelvo
    model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
    opts = '{"max_retries": 0, "timeout": {"total_ms": 3000}}'
    assert json.loads(model.generate_text('"parent"', opts))["text"].endswith("parent")
    pid = os.fork()
    if pid == 0:
        text = json.loads(model.generate_text('"child"', opts))["text"]
        parts = list(model.stream_text('"child stream"', opts))
        os._exit(0 if text.endswith("child") and len(parts) > 2 else 3)
    status = wait_for_child(pid)
    # The parent's runtime is untouched by the fork.
    assert json.loads(model.generate_text('"parent again"', opts))["text"].endswith("parent again")
    sys.exit(os.waitstatus_to_exitcode(status))
"""

POOL_WITH_FORK = """
    import json, multiprocessing, sys
    import drelvo
    model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
    def ask(word):
        return json.loads(model.generate_text(json.dumps(word), '{"max_retries": 0}'))["text"]
    if __name__ == "__main__":
        ask("warm up")
        with multiprocessing.get_context("fork").Pool(3) as pool:
            texts = pool.map_async(ask, ["a", "b", "c", "d"]).get(timeout=5)
        assert [t.rsplit(" ", 1)[1] for t in texts] == ["a", "b", "c", "d"], texts
"""


# Pools forked while other threads log every step of their calls: a child
# must not wait for a log line that a parent thread was writing.
POOL_WHILE_LOGGING = """
    import json, multiprocessing, sys, threading
    import drelvo
    drelvo.init_logging("trace")
    model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
    def ask(word):
        return json.loads(model.generate_text(json.dumps(word), '{"max_retries": 0}'))["text"]
    def busy():
        while True:
            ask("busy")
    if __name__ == "__main__":
        for _ in range(4):
            threading.Thread(target=busy, daemon=True).start()
        for _ in range(10):
            with multiprocessing.get_context("fork").Pool(4) as pool:
                texts = pool.map_async(ask, ["a", "b", "c", "d"]).get(timeout=5)
            assert [t.rsplit(" ", 1)[1] for t in texts] == ["a", "b", "c", "d"], texts
"""


@pytest.mark.parametrize("script", [FORK_AFTER_A_CALL, POOL_WITH_FORK, POOL_WHILE_LOGGING],
                         ids=["os.fork", "multiprocessing", "multiprocessing while logging"])
def test_fork_after_a_call(service, script):
    try:
        r = run_script(script, service.base_url, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the forked process hung")
    assert r.returncode == 0, r.stderr[-2000:]


# Blocking calls (requests, retries, a stream read whole) are driven by the
# calling thread: the runtime's workers start with the first call that
# outlives its caller, a stream here. Python 3.12 and later warn at fork()
# in a process with more than one thread; warnings are errors in this
# script.
THREADS_OF_BLOCKING_CALLS = WAIT_FOR_CHILD + """
    import json, warnings
    import drelvo
    warnings.simplefilter("error")
    threads = lambda: len(os.listdir("/proc/self/task"))
    model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
    opts = '{"max_retries": 0, "timeout": {"total_ms": 3000}}'
    model.generate_text('"a call"', opts)
    model.generate_text_as_openai('"a call"', opts)
    model.consume_stream_text('"a stream read whole"', opts)
    assert threads() == 1, threads()
    pid = os.fork()
    if pid == 0:
        ok = json.loads(model.generate_text('"child"', opts))["text"].endswith("child") and threads() == 1
        os._exit(0 if ok else 3)
    assert wait_for_child(pid) == 0
    list(model.stream_text('"a stream"', opts))
    assert threads() > 1, threads()
"""


def test_blocking_calls_start_no_thread(service):
    r = run_script(THREADS_OF_BLOCKING_CALLS, service.base_url, timeout=30)
    assert r.returncode == 0, r.stderr[-2000:]


STREAM_ACROSS_FORK = WAIT_FOR_CHILD + """
    import drelvo
    model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
    opts = '{"max_retries": 0, "timeout": {"chunk_ms": 2000, "total_ms": 4000}}'
    it = model.stream_text('"slow"', opts)
    assert "StreamStart" in next(it)
    pid = os.fork()
    if pid == 0:
        started = time.monotonic()
        try:
            for _ in range(20):
                next(it)
            os._exit(3)
        except RuntimeError as e:
            if "before fork()" not in str(e) or time.monotonic() - started > 1:
                os._exit(4)
        try:
            next(it)
            os._exit(5)
        except RuntimeError:
            pass
        del it
        # The child's own streams work.
        parts = list(model.stream_text('"child"', '{"max_retries": 0}'))
        os._exit(0 if "Finish" in parts[-1] else 6)
    status = wait_for_child(pid)
    # The parent reads on.
    assert any("tick" in next(it) for _ in range(5))
    del it
    sys.exit(os.waitstatus_to_exitcode(status))
"""


def test_a_stream_started_before_fork_is_refused_in_the_child(service):
    tick = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "m",
            "choices": [{"index": 0, "delta": {"content": "tick"}, "finish_reason": None}]}
    service.queue(Reply(events=[tick], delay=0.2, forever=True))
    try:
        r = run_script(STREAM_ACROSS_FORK, service.base_url, timeout=15)
    except subprocess.TimeoutExpired:
        pytest.fail("the forked process hung")
    assert r.returncode == 0, r.stderr[-2000:]


SESSION_ACROSS_FORK = WAIT_FOR_CHILD + """
    import gc, json
    import drelvo
    model = drelvo.openai_transcription("k", "gpt-realtime-whisper", sys.argv[1])

    def drain(session):
        parts = []
        while (part := session.next_part(timeout_ms=3000)) is not None:
            parts.append(json.loads(part))
        return parts

    s = drelvo.start_transcription_session(model)
    assert "StreamStart" in s.next_part(timeout_ms=3000)
    s.push_audio(b"before")
    pid = os.fork()
    if pid == 0:
        started = time.monotonic()
        for use in (lambda: s.push_audio(b"child"), lambda: s.next_part(timeout_ms=2000), s.next_part, s.input_done):
            try:
                use()
                os._exit(3)
            except RuntimeError as e:
                if "before fork()" not in str(e):
                    os._exit(4)
        if time.monotonic() - started > 1:
            os._exit(5)
        s.close()
        del s
        gc.collect()
        # The child's own sessions work.
        own = drelvo.start_transcription_session(model)
        own.input_done()
        os._exit(0 if "Finish" in drain(own)[-1] else 6)
    status = wait_for_child(pid)
    # The parent's session goes on.
    s.push_audio(b"after")
    s.input_done()
    assert drain(s)[-1]["Finish"]["text"] == "hello world"
    sys.exit(os.waitstatus_to_exitcode(status))
"""


def test_a_transcription_session_started_before_fork_is_refused_in_the_child():
    realtime = RealtimeStandIn()
    try:
        try:
            r = run_script(SESSION_ACROSS_FORK, realtime.base_url, timeout=15)
        except subprocess.TimeoutExpired:
            pytest.fail("the forked process hung")
        assert r.returncode == 0, r.stderr[-2000:]
        assert realtime.connections[0].chunks == [b"before", b"after"]
        assert len(realtime.connections) == 2
    finally:
        realtime.stop()


# A log line that waits for room in a full stderr pipe, drained by a thread of
# the same process that needs the interpreter lock to read (as notebook
# kernels capture output): os.fork() holds that lock while it takes the
# module's fork-safe locks, so no such lock may be held across the write.
# The reader starts only once fork has returned, after a thread was seen
# waiting to write to the pipe; a hang ends the process through its alarm.
FORK_WHILE_A_LOG_LINE_WAITS = """
    import fcntl, glob, json, os, signal, sys, threading, time, warnings
    warnings.simplefilter("ignore")
    signal.alarm(20)
    import drelvo
    r, w = os.pipe()
    fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe, one body line fills it
    os.dup2(w, 2)
    os.close(w)
    go = threading.Event()
    def drain():
        go.wait()
        while os.read(r, 65536):
            pass
    threading.Thread(target=drain, daemon=True).start()
    model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
    caller = threading.Thread(target=lambda: model.generate_text(json.dumps("x" * 8000)))
    caller.start()
    def writing_to_a_pipe():
        for path in glob.glob("/proc/self/task/*/wchan"):
            try:
                if open(path).read().endswith("pipe_write"):
                    return True
            except OSError:
                pass
    while not writing_to_a_pipe():
        time.sleep(0.001)
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    go.set()
    caller.join()
    print("forked", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""


def test_a_log_line_waiting_on_a_full_pipe_does_not_block_fork(service):
    env = {**os.environ, "DRELVO_LOG": "trace", "DRELVO_LOG_BODY": "1", "NO_COLOR": "1"}
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(FORK_WHILE_A_LOG_LINE_WAITS), service.base_url],
                       capture_output=True, text=True, cwd=ROOT, timeout=60, env=env)
    assert r.returncode == 0 and r.stdout == "forked 0\n", (r.returncode, "fork blocked" if r.returncode == -14 else "")


# Each log line goes out in one write: lines of a parent and its children
# sharing one stderr pipe never run into one another.
LOGGING_FROM_FOUR_PROCESSES = """
    import json, os, _drelvo_testing as t, drelvo
    drelvo.init_logging("info")
    model = t.scripted_model(json.dumps({"text": "x"}))
    model.generate_text('"first"')
    children = []
    for _ in range(3):
        pid = os.fork()
        if pid == 0:
            break
        children.append(pid)
    for _ in range(300):
        model.generate_text('"hi"')
    if pid == 0:
        os._exit(0)
    for child in children:
        os.waitpid(child, 0)
"""


def test_log_lines_of_processes_sharing_stderr_stay_whole():
    env = {**os.environ, "DRELVO_LOG": "drelvo_core::generate=info", "NO_COLOR": "1",
           "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(LOGGING_FROM_FOUR_PROCESSES)], capture_output=True,
                       text=True, cwd=ROOT, timeout=60, env=env)
    assert r.returncode == 0, r.stderr[-2000:]
    lines = r.stderr.splitlines()
    whole = re.compile(r"\d{4}-\d\d-\d\dT[\d:.]+Z  INFO drelvo_core::generate: generate_end ok=true duration_ms=\d+ "
                       r"finish_reason=Stop")
    assert len(lines) == 1 + 4 * 300 and all(whole.fullmatch(line) for line in lines), lines[:5]
