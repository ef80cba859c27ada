import os
import pathlib
import sys

# The test-only extension module `_drelvo_testing` is built beside the
# project's build tree and never installed. DRELVO_BUILD_TREE names another
# tree (a sanitizer build, say).
_BUILD_TREE = os.environ.get("DRELVO_BUILD_TREE") or pathlib.Path(__file__).resolve().parents[2] / "build" / "main"
_TESTING_DIR = pathlib.Path(_BUILD_TREE) / "python_testing"
sys.path.insert(0, str(_TESTING_DIR))

# Examples (the OpenAI stand-in serves as the tests' fake service).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))

import pytest  # noqa: E402

from host_names import REACHES, host_for, loopback_name  # noqa: E402

# Fake services listen on loopback, reached by address and by name; a proxy
# from the environment must not catch those calls.
for _name in ("NO_PROXY", "no_proxy"):
    os.environ[_name] = ",".join(filter(None, [os.environ.get(_name), "127.0.0.1", "localhost", loopback_name()[0]]))


@pytest.fixture(params=REACHES)
def reach_host(request):
    """The host by which a test reaches its stand-in: the address, then a
    name the system resolver maps to it."""
    return host_for(request.param)
