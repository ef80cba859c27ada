"""Reaching the loopback stand-ins by host name, as real services are
reached (through the system resolver), beside reaching them by address.

The name is DRELVO_TEST_HOST_NAME when set (scripts/test sets it where it
gives the run a hosts file of its own), else this machine's own name. A test
that needs a name and finds none is skipped, saying why; under DRELVO_CI
(set by .ci/run) it fails instead, so that CI never skips it silently."""

import os
import socket
import sys
from pathlib import Path

import pytest

sys.path.append(str(Path(__file__).resolve().parents[2] / "bench"))
from loopback import loopback_only  # noqa: E402

REACHES = ["address", "name"]


def loopback_name():
    """A name the resolver maps to loopback only, 127.0.0.1 among its
    addresses, and None; or None and why there is none."""
    name, why = loopback_only(os.environ.get("DRELVO_TEST_HOST_NAME") or socket.gethostname())
    if why:
        why += "; run the tests through scripts/test, which gives them a name of their own where it can"
    return name, why


def host_for(reach):
    """The host part of a URL that reaches loopback as `reach` says."""
    if reach == "address":
        return "127.0.0.1"
    name, why = loopback_name()
    if name is None:
        if os.environ.get("DRELVO_CI"):
            pytest.fail(why)
        pytest.skip(why)
    return name


def by_host(url, host):
    """`url` of a stand-in listening on 127.0.0.1, with `host` in its place."""
    return url.replace("://127.0.0.1:", f"://{host}:", 1)
