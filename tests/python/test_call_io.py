"""Blocking calls drive their own I/O on the calling thread: each thread's
calls keep their connection, calls on several threads run side by side, and
streams (which live on the shared runtime) go on meanwhile."""

import http.server
import json
import threading

import pytest

import drelvo
from openai_stand_in import OpenAIStandIn, Reply

ANSWER = {"id": "c1", "object": "chat.completion", "created": 1, "model": "m",
          "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}],
          "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}


class CountingService:
    """Answers every chat request with ANSWER over keep-alive connections and
    records the client port of each request. While `barrier` is set, each
    request waits on it before its answer goes out."""

    def __init__(self):
        self.ports = []
        self.barrier = None
        lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            disable_nagle_algorithm = True

            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                self.rfile.read(int(self.headers.get("content-length", 0)))
                with lock:
                    outer.ports.append(self.client_address[1])
                if outer.barrier is not None:
                    outer.barrier.wait()
                body = json.dumps(ANSWER).encode()
                self.send_response(200)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, args=(0.01,), daemon=True).start()
        self.base_url = f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def counting():
    s = CountingService()
    yield s
    s.close()


def text_of(model):
    return json.loads(model.generate_text('"x"', '{"max_retries": 0}'))["text"]


def test_calls_on_one_thread_keep_one_connection_and_threads_run_side_by_side(counting):
    model = drelvo.openai("k", "m", counting.base_url)
    assert [text_of(model) for _ in range(10)] == ["ok"] * 10
    assert len(set(counting.ports)) == 1

    # Every answer waits until all six calls have arrived: only calls that
    # run at the same time can get through.
    threads_count = 6
    counting.barrier = threading.Barrier(threads_count, timeout=10)
    results, errors = [], []

    def worker():
        try:
            results.append(text_of(model))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=worker) for _ in range(threads_count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert errors == [] and results == ["ok"] * threads_count
    counting.barrier = None

    # Back on one thread, the calls find a warm connection again.
    seen = set(counting.ports)
    assert [text_of(model) for _ in range(10)] == ["ok"] * 10
    assert set(counting.ports) == seen


def test_blocking_calls_go_on_while_a_stream_is_open():
    with OpenAIStandIn() as service:
        tick = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "m",
                "choices": [{"index": 0, "delta": {"content": "tick"}, "finish_reason": None}]}
        service.queue(Reply(events=[tick], delay=0.05, forever=True))
        model = drelvo.openai("k", "m", service.base_url)
        it = model.stream_text('"x"')
        assert "StreamStart" in next(it)
        assert json.loads(model.generate_text('"Hi"'))["text"].endswith("You said: Hi")
        assert any("tick" in next(it) for _ in range(5))
        del it
        assert service.stream_dropped.wait(5)
