"""Runs code in a fresh interpreter, for settings that are made once per
process (logging, proxies)."""

import os
import subprocess
import sys
import textwrap

# Prints the class and message of what a call raises, or "None".
SHOW = """
import json, sys, drelvo
def show(call):
    try:
        print(call())
    except drelvo.DrelvoError as e:
        print(type(e).__name__, str(e))
"""


def run_python(code, *args, stderr=None, env=None):
    """Runs code without proxies or log settings from the environment, with
    `env` added; gives its output lines, and appends its error output to
    `stderr` when given."""
    clean = {k: v for k, v in os.environ.items()
             if not k.lower().endswith("_proxy") and not k.startswith("DRELVO_LOG")}
    done = subprocess.run([sys.executable, "-c", SHOW + textwrap.dedent(code), *args], capture_output=True,
                          text=True, timeout=60, env={**clean, **(env or {})})
    assert done.returncode == 0, done.stderr
    if stderr is not None:
        stderr.append(done.stderr)
    return done.stdout.splitlines()
