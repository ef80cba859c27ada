"""Child-process helpers shared by the harness and its server."""

import ctypes
import os
import signal

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_PARENT = os.getpid()


def die_with_parent() -> None:
    """preexec_fn: the child gets SIGTERM when the harness dies, even by SIGKILL.

    Runs after the child has switched user, which would otherwise clear the setting.
    """
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != _PARENT:
        os._exit(1)


def clean_env() -> dict:
    """Environment for client workers: loopback only, no proxies, no client logging."""
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy")
           and not k.startswith(("OPENAI_", "DRELVO_", "PYTHONPATH"))}
    env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
    return env
