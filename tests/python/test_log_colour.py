"""Log lines carry colour codes only when standard error is a terminal, and
never with NO_COLOR set."""

import os
import pty
import subprocess
import sys

import pytest

CODE = (
    "import json, _drelvo_testing as t, drelvo\n"
    "drelvo.init_logging(\"info\")\n"
    "t.scripted_model(json.dumps({'text': 'x'})).generate_text('\"hi\"')\n"
)


def logged_stderr(terminal, no_color):
    env = dict(os.environ, DRELVO_LOG="drelvo_core::generate=info",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    env.pop("NO_COLOR", None)
    if no_color is not None:
        env["NO_COLOR"] = no_color
    if not terminal:
        done = subprocess.run([sys.executable, "-c", CODE], env=env, capture_output=True, timeout=60)
        assert done.returncode == 0, done.stderr
        return done.stderr
    leader, follower = pty.openpty()
    try:
        child = subprocess.Popen([sys.executable, "-c", CODE], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        out = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's other end has gone
                break
            if not chunk:
                break
            out += chunk
        assert child.wait(timeout=60) == 0, out
        return out
    finally:
        os.close(leader)


@pytest.mark.parametrize("terminal, no_color, coloured", [
    (False, None, False),
    (True, None, True),
    (True, "1", False),
    (True, "", True),  # an empty NO_COLOR does not count
])
def test_colour_only_on_a_terminal(terminal, no_color, coloured):
    out = logged_stderr(terminal, no_color)
    assert b"generate_end" in out
    assert (b"\x1b[" in out) == coloured, out
