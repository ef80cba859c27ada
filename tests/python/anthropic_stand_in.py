"""A local stand-in for the Anthropic Messages service, for the tests.

POST .../messages answers with a "message" JSON object, or, when the request
asks for a stream, with server-sent events that carry `event:` lines as the
service sends them. Tests queue their own answers and read what it received.
"""

import http.server
import json
import queue
import threading


class Reply:
    """A status with a JSON body, or a stream: `events` are (name, data)
    pairs, data a JSON value or raw text, sent in order; the body then ends."""

    def __init__(self, status=200, body=None, events=None):
        self.status = status
        self.body = body
        self.events = events


class Received:
    def __init__(self, path, headers, body):
        self.path = path
        self.headers = headers  # names in lower case
        self.body = body

    def json(self):
        return json.loads(self.body)


def user_text(request):
    said = ""
    for message in request.get("messages", []):
        if message.get("role") == "user":
            content = message.get("content")
            said = content if isinstance(content, str) else " ".join(
                part.get("text", "") for part in content if isinstance(part, dict))
    return said


def message(text, model="claude-test", stop_reason="end_turn", usage=None):
    return {"id": "msg_1", "type": "message", "role": "assistant", "model": model,
            "content": [{"type": "text", "text": text}], "stop_reason": stop_reason, "stop_sequence": None,
            "usage": usage or {"input_tokens": 7, "output_tokens": 3}}


def message_start(model="claude-test", usage=None):
    return ("message_start", {"type": "message_start", "message": {
        "id": "msg_1", "type": "message", "role": "assistant", "model": model, "content": [],
        "stop_reason": None, "usage": usage or {"input_tokens": 7, "output_tokens": 1}}})


def block_start(index, block):
    return ("content_block_start", {"type": "content_block_start", "index": index, "content_block": block})


def delta(index, body):
    return ("content_block_delta", {"type": "content_block_delta", "index": index, "delta": body})


def block_stop(index):
    return ("content_block_stop", {"type": "content_block_stop", "index": index})


def message_delta(stop_reason, usage=None):
    return ("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                              "usage": usage or {"output_tokens": 5}})


MESSAGE_STOP = ("message_stop", {"type": "message_stop"})
PING = ("ping", {"type": "ping"})


def text_stream(text, model="claude-test"):
    words = text.split(" ")
    return ([message_start(model), block_start(0, {"type": "text", "text": ""}), PING]
            + [delta(0, {"type": "text_delta", "text": w if i == 0 else " " + w}) for i, w in enumerate(words)]
            + [block_stop(0), message_delta("end_turn"), MESSAGE_STOP])


class AnthropicStandIn:
    def __init__(self):
        self.replies = queue.Queue()
        self.received = []
        owner = self

        class Handler(_Handler):
            stand_in = owner

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def base_url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    def queue(self, reply):
        self.replies.put(reply)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    stand_in = None

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.stand_in.received.append(Received(self.path, {k.lower(): v for k, v in self.headers.items()}, body))
        try:
            reply = self.stand_in.replies.get_nowait()
        except queue.Empty:
            reply = self._default_reply(body)
        if reply.events is not None:
            self._send_stream(reply)
        else:
            self._send_json(reply.status, reply.body)

    def _default_reply(self, body):
        if not self.path.endswith("/messages"):
            return Reply(404, {"type": "error", "error": {"type": "not_found_error", "message": "Not found"}})
        request = json.loads(body or b"{}")
        text = f"You said: {user_text(request)}"
        if request.get("stream"):
            return Reply(events=text_stream(text, request.get("model", "")))
        return Reply(body=message(text, request.get("model", "")))

    def _send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _send_stream(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for name, data in reply.events:
                text = data if isinstance(data, str) else json.dumps(data)
                self._write_chunk(f"event: {name}\ndata: {text}\n\n".encode())
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def _write_chunk(self, data):
        self.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
        self.wfile.flush()
