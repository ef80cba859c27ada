"""Runs a snippet in a fresh interpreter with every log line on, for the
tests that check what the logs leave out."""

import os
import subprocess
import sys


def run_with_trace_logs(code):
    env = dict(os.environ, DRELVO_LOG="trace", DRELVO_LOG_BODY="1", NO_COLOR="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", "import drelvo\ndrelvo.init_logging('trace')\n" + code], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stderr
