"""A local nginx that answers like the Chat Completions endpoint, with canned bodies.

nginx runs in the foreground as its own process group, unprivileged (when the
harness runs as root it drops to `nobody`), with config, pid, logs and temp
directories in a private temp dir, on a free port of 127.0.0.1. `stop()` is
safe to call any number of times; the context manager and an atexit hook call
it, and the kernel sends nginx SIGTERM should the harness die without either.
"""

import atexit
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import payloads
import procutil

# Temp paths nginx creates at start-up under compiled-in system paths unless
# told otherwise; each belongs to a module a build may leave out.
_TEMP_PATHS = {"client_body": None, "proxy": "proxy", "fastcgi": "fastcgi",
               "uwsgi": "uwsgi", "scgi": "scgi"}


class ServerError(RuntimeError):
    pass


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _nginx_quote(text: str) -> str:
    # `return` text is a complex value: "$" would start a variable and has no escape.
    if "$" in text:
        raise ValueError("nginx return text cannot hold '$'")
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def _built_modules(nginx: str) -> str:
    out = subprocess.run([nginx, "-V"], capture_output=True, text=True, check=True)
    return out.stdout + out.stderr


def find_nginx(nginx: str = "nginx") -> str | None:
    """The nginx program: on PATH, or where Debian installs it (the system's
    sbin folders, which are not on an ordinary user's PATH)."""
    path = os.environ.get("PATH", os.defpath)
    return shutil.which(nginx, path=os.pathsep.join([path, "/usr/sbin", "/sbin"]))


def nginx_version(nginx: str = "nginx") -> str:
    first = _built_modules(find_nginx(nginx) or nginx).splitlines()[0]
    return first.split("/", 1)[-1].strip()


def _config(root: str, port: int, built: str) -> str:
    temp = []
    for name, module in _TEMP_PATHS.items():
        if module is None or f"--without-http_{module}_module" not in built:
            temp.append(f"    {name}_temp_path {root}/tmp/{name};")
    temp_lines = "\n".join(temp)
    stream_file = os.path.join(root, "stream.txt")
    return f"""\
daemon off;
master_process on;
worker_processes auto;
pid {root}/nginx.pid;
lock_file {root}/nginx.lock;
error_log {root}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
{temp_lines}
    keepalive_requests 1000000000;
    keepalive_timeout 300s;
    etag off;
    max_ranges 0;
    server_tokens off;
    server {{
        listen 127.0.0.1:{port};
        location = {payloads.JSON_PREFIX}{payloads.ENDPOINT} {{
            default_type application/json;
            return 200 {_nginx_quote(payloads.completion_body())};
        }}
        # The static handler refuses POST with 405; the error page turns that
        # into a 200 GET of the same file, which gives a streamed body to POST.
        location = {payloads.STREAM_PREFIX}{payloads.ENDPOINT} {{
            types {{ }}
            default_type text/event-stream;
            alias {stream_file};
            error_page 405 =200 /_stream_body;
        }}
        location = /_stream_body {{
            internal;
            types {{ }}
            default_type text/event-stream;
            alias {stream_file};
        }}
    }}
}}
"""


class CannedServer:
    """nginx serving the canned answers; use as a context manager."""

    def __init__(self, nginx: str = "nginx", start_timeout: float = 10.0):
        path = find_nginx(nginx)
        if path is None:
            raise ServerError(f"{nginx} is not installed (Debian package nginx-light); run scripts/setup")
        self.nginx = path
        self.start_timeout = start_timeout
        self.root = None
        self.port = None
        self.proc = None
        atexit.register(self.stop)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    @property
    def pid(self) -> int:
        return self.proc.pid

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self) -> None:
        built = _built_modules(self.nginx)
        self.root = tempfile.mkdtemp(prefix="drelvo-bench-nginx-")
        try:
            with open(os.path.join(self.root, "stream.txt"), "w", encoding="utf-8") as f:
                f.write(payloads.stream_body())
            os.mkdir(os.path.join(self.root, "tmp"))
            user = self._unprivileged_user()
            # Another process may take the free port before nginx binds it.
            for _ in range(5):
                self.port = _free_port()
                conf = os.path.join(self.root, "nginx.conf")
                with open(conf, "w", encoding="utf-8") as f:
                    f.write(_config(self.root, self.port, built))
                if user is not None:
                    for dirpath, _, files in os.walk(self.root):
                        for p in [dirpath] + [os.path.join(dirpath, n) for n in files]:
                            os.chown(p, user.pw_uid, user.pw_gid)
                if self._launch(conf, user):
                    return
            raise ServerError("nginx could not bind a free port:\n" + self._log())
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def _unprivileged_user():
        if os.geteuid() != 0:
            return None
        try:
            return pwd.getpwnam("nobody")
        except KeyError:
            raise ServerError("running as root and there is no user 'nobody' to run nginx as")

    def _launch(self, conf: str, user) -> bool:
        extra = {}
        if user is not None:
            extra = dict(user=user.pw_uid, group=user.pw_gid, extra_groups=[])
        with open(os.path.join(self.root, "stderr.log"), "wb") as stderr:
            self.proc = subprocess.Popen(
                [self.nginx, "-p", self.root, "-e", os.path.join(self.root, "error.log"),
                 "-c", conf],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                start_new_session=True, preexec_fn=procutil.die_with_parent, **extra)
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                if "Address already in use" in self._log():
                    self.proc = None
                    return False
                raise ServerError(f"nginx exited with status {self.proc.returncode}:\n" + self._log())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return True
            except OSError:
                time.sleep(0.01)
        raise ServerError("nginx did not start listening in time:\n" + self._log())

    def _log(self) -> str:
        text = ""
        for name in ("stderr.log", "error.log"):
            try:
                with open(os.path.join(self.root, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def stop(self) -> None:
        proc, self.proc = self.proc, None
        if proc is not None:
            if proc.poll() is None:
                # SIGTERM is nginx's fast shutdown: the master stops its workers, then exits.
                proc.send_signal(signal.SIGTERM)
                _wait_exited(proc.pid, timeout=5)
                # The master is left unreaped so that its group id stays ours while
                # any worker that outlived it is killed.
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            proc.wait(timeout=5)
        root, self.root = self.root, None
        if root is not None:
            shutil.rmtree(root, ignore_errors=True)


def _wait_exited(pid: int, timeout: float) -> None:
    """Waits until child `pid` has exited, without reaping it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                return
        except ChildProcessError:
            return
        time.sleep(0.01)
