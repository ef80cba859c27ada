"""Ctrl-C while a call waits: every kind of waiting call, blocked on a
service that never answers, ends with KeyboardInterrupt at once, and its
connection is closed while the process lives on."""

import pathlib
import queue
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


class SilentService:
    """Reads each request and never answers it, except that a request for a
    stream gets its head and one event before the silence. Records when a
    client closes its connection."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.requests = threading.Semaphore(0)
        self.closed = threading.Semaphore(0)
        self._conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self._listener.getsockname()[1]}/v1"

    def _accept(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            self._conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            more = conn.recv(65536)
            if not more:
                self.closed.release()
                return
            data += more
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            body += conn.recv(65536)
        if b'"stream":true' in body.replace(b" ", b""):
            event = b'data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m",' \
                    b'"choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"},"finish_reason":null}]}\n\n'
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                         + f"{len(event):x}\r\n".encode() + event + b"\r\n")
        self.requests.release()
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
        self.closed.release()

    def close(self):
        self._listener.close()
        for c in self._conns:
            c.close()


def read_line(stream, timeout):
    """The next line of a child's output, or None when none comes in time."""
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(stream.readline()), daemon=True).start()
    try:
        return lines.get(timeout=timeout).strip()
    except queue.Empty:
        return None


@pytest.fixture
def silent():
    s = SilentService()
    yield s
    s.close()


CHILD = textwrap.dedent("""
    import sys, time
    import drelvo
    kind, url = sys.argv[1], sys.argv[2]
    model = drelvo.openai("k", "gpt-4o-mini", base_url=url)
    prompt, opts = '"hi"', '{"max_retries": 0}'
    calls = {
        "generate_text": lambda: model.generate_text(prompt, opts),
        "generate_object": lambda: model.generate_object(prompt, opts),
        "consume_stream_text": lambda: model.consume_stream_text(prompt, opts),
        "generate_text_as_openai": lambda: model.generate_text_as_openai(prompt, opts),
        "stream_text": lambda: list(model.stream_text(prompt, opts)),
        "stream_text_as_openai": lambda: list(model.stream_text_as_openai(prompt, opts)),
        "list_models": lambda: drelvo.create_provider("deepseek", "k", url).list_models(),
        "get_model_specs": lambda: drelvo.get_model_specs(url + "/catalogue.json"),
        "router": lambda: drelvo.router([model]).generate_text(prompt, opts),
        "moa": lambda: drelvo.moa([model], model).generate_text(prompt, opts),
        "embed": lambda: drelvo.openai_embedding("k", "e", url).embed('["a"]'),
        "speech": lambda: drelvo.openai_speech("k", "tts-1", url).generate('{"text": "a"}'),
        "image": lambda: drelvo.openai_image("k", "dall-e-3", url).generate('{"prompt": "a", "n": 1, "provider_options": {}}'),
        "transcription": lambda: drelvo.openai_transcription("k", "whisper-1", url).generate("AAAA", "audio/wav"),
        "upload_file": lambda: drelvo.openai_files("k", url).upload_file("AAAA", "text/plain"),
    }
    try:
        calls[kind]()
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    sys.stdin.readline()
""")

KINDS = ["generate_text", "generate_object", "consume_stream_text", "generate_text_as_openai", "stream_text",
         "stream_text_as_openai", "list_models", "get_model_specs", "router", "moa", "embed", "speech", "image",
         "transcription", "upload_file"]


@pytest.mark.parametrize("kind", KINDS)
def test_ctrl_c_ends_a_waiting_call_and_closes_its_connection(silent, kind):
    child = subprocess.Popen([sys.executable, "-c", CHILD, kind, silent.base_url], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, cwd=ROOT)
    try:
        assert silent.requests.acquire(timeout=10), "the call never reached the service"
        time.sleep(0.2)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = read_line(child.stdout, 5)
        elapsed = time.monotonic() - sent
        assert line == "interrupted"
        assert elapsed < 0.5
        # The process still runs: only the call can have closed the connection.
        assert silent.closed.acquire(timeout=2), "the connection stayed open"
        assert child.poll() is None
        child.stdin.write("\n")
        child.stdin.flush()
        assert child.wait(timeout=10) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def test_ctrl_c_in_a_waiting_thread_leaves_its_call_alone(silent):
    # Signals reach the main thread only; a call waiting on another thread
    # keeps waiting while the main thread handles the interrupt.
    script = textwrap.dedent("""
        import sys, threading, time, drelvo
        model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
        done = []
        def call():
            try:
                model.generate_text('"hi"', '{"max_retries": 0, "timeout": {"total_ms": 1500}}')
            except Exception as e:
                done.append(type(e).__name__)
        t = threading.Thread(target=call)
        try:
            t.start()
            time.sleep(30)
        except KeyboardInterrupt:
            print("main interrupted", flush=True)
        t.join()
        print(done[0] if done else "returned", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script, silent.base_url], stdout=subprocess.PIPE, text=True,
                             cwd=ROOT)
    try:
        assert silent.requests.acquire(timeout=10)
        child.send_signal(signal.SIGINT)
        assert read_line(child.stdout, 5) == "main interrupted"
        assert read_line(child.stdout, 10) == "APITimeoutError"
        assert child.wait(timeout=10) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
