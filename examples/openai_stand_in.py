"""A small local stand-in for the OpenAI Chat Completions service.

It listens on loopback and answers the way the service does: a
"chat.completion" JSON object, or, when the request asks for a stream, a
"chat.completion.chunk" event stream (chunked transfer, "data: [DONE]" at
the end). GET /v1/models lists two models. The demo runs against it when no
service key is set; the tests use it as their fake service, queueing their
own answers and reading what it received.

    with OpenAIStandIn() as server:
        model = drelvo.openai("any-key", "gpt-4o-mini", base_url=server.base_url)
"""

import http.server
import json
import queue
import select
import socket
import struct
import sys
import threading
import time


class Reply:
    """A queued answer: a status with a JSON body, or a stream of events.

    `events` are JSON values sent as "data:" lines (a pair (name, value) adds
    an "event: name" line; a value that is a str is sent as it is), each after `delay`
    seconds (a JSON body waits `delay` seconds before it is sent); with `forever` the last event repeats until the client goes
    away. `done` adds the final "data: [DONE]".
    """

    def __init__(self, status=200, body=None, events=None, delay=0.0, forever=False, done=True, headers=None):
        self.status = status
        self.body = body
        self.events = events
        self.delay = delay
        self.forever = forever
        self.done = done
        self.headers = headers or {}


class RawStream:
    """A queued answer sent byte for byte: status and headers, then `segments`
    ((delay, bytes) pairs: each waits `delay` seconds, then its bytes go out
    in pieces of `piece` bytes, one chunk of the chunked body each), after
    `head_delay` seconds before the head. The body then ends cleanly, or,
    with `reset`, the connection is reset instead; with `forever`, the last
    segment repeats until the client goes away; with `hold`, the stand-in
    sends nothing more and waits up to `hold` seconds for the client to close
    the connection (a stalled service)."""

    def __init__(self, segments, content_type="text/event-stream", piece=None, head_delay=0.0, reset=False,
                 forever=False, headers=None, hold=None):
        self.status = 200
        self.segments = segments
        self.content_type = content_type
        self.piece = piece
        self.head_delay = head_delay
        self.reset = reset
        self.forever = forever
        self.headers = headers or {}
        self.hold = hold


class Received:
    """One request as the stand-in got it; header names in lower case
    (`header_lines` keeps every line as sent, repeats included), and the
    port the client sent it from (which tells connections apart)."""

    def __init__(self, method, path, headers, body, header_lines=(), client_port=None):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body
        self.header_lines = list(header_lines)
        self.client_port = client_port

    def json(self):
        return json.loads(self.body)


class OpenAIStandIn:
    # A stand-in for another service supplies its own handler (a subclass of
    # _Handler with its own `_default_reply`).
    handler_base = None

    def __init__(self, host="127.0.0.1", port=0):
        self.replies = queue.Queue()
        self.received = []
        # Set when a client closed its connection while a stream was being
        # sent, by a request that came in since the last `reset`.
        self.stream_dropped = threading.Event()
        self._generation = 0
        stand_in = self

        class Handler(self.handler_base or _Handler):
            owner = stand_in

        self._server = _Server((host, port), Handler)
        self._server.daemon_threads = True
        # A short poll: stopping the server waits for the loop's next turn.
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.01,), daemon=True)

    @property
    def base_url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}/v1"

    def queue(self, reply):
        self.replies.put(reply)

    def reset(self):
        """Nothing queued and no stream dropped, for the next test on a shared
        stand-in. An answer still being sent to a client of an earlier test
        (one that keeps its client waiting on purpose) no longer counts."""
        self._generation += 1
        while not self.replies.empty():
            self.replies.get_nowait()
        self.stream_dropped.clear()

    def dropped(self, generation):
        if generation == self._generation:
            self.stream_dropped.set()

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def answer_text(request):
    """What the stand-in says: a JSON object when JSON was asked for, else a greeting."""
    if "response_format" in request:
        return json.dumps({"city": "Paris", "country": "France", "source": "local stand-in"})
    return f"Hello from the local stand-in! You said: {user_text(request)}"


def user_text(request):
    """The text of the last user message (its text parts joined by a space)."""
    said = ""
    for message in request.get("messages", []):
        if message.get("role") == "user":
            content = message.get("content")
            said = content if isinstance(content, str) else " ".join(
                part.get("text", "") for part in content if isinstance(part, dict))
    return said


def completion(request, text):
    words = len(text.split())
    return {
        "id": "chatcmpl-standin",
        "object": "chat.completion",
        "created": int(time.time()),
        "model": request.get("model", ""),
        "choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 9, "completion_tokens": words, "total_tokens": 9 + words},
    }


def chunk(request, delta, finish_reason=None, usage=None):
    return {
        "id": "chatcmpl-standin",
        "object": "chat.completion.chunk",
        "created": int(time.time()),
        "model": request.get("model", ""),
        "choices": [] if usage else [{"index": 0, "delta": delta, "finish_reason": finish_reason}],
        **({"usage": usage} if usage else {}),
    }


def stream_events(request, text):
    words = text.split(" ")
    events = [chunk(request, {"role": "assistant", "content": ""})]
    events += [chunk(request, {"content": w if i == 0 else " " + w}) for i, w in enumerate(words)]
    events.append(chunk(request, {}, "stop"))
    if request.get("stream_options", {}).get("include_usage"):
        events.append(chunk(request, None, usage={"prompt_tokens": 9, "completion_tokens": len(words),
                                                  "total_tokens": 9 + len(words)}))
    return events


def sse_event(event):
    name, data = event if isinstance(event, tuple) else (None, event)
    text = data if isinstance(data, str) else json.dumps(data)
    return ((f"event: {name}\n" if name else "") + f"data: {text}\n\n").encode()


class _Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that drops an idle keep-alive connection is no fault.
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # TCP_NODELAY: a head and body sent apart must not wait for the client's
    # delayed acknowledgement.
    disable_nagle_algorithm = True
    owner = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._handle(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self._handle(self.rfile.read(length))

    def _handle(self, body):
        self.generation = self.owner._generation
        self.owner.received.append(Received(self.command, self.path, {k.lower(): v for k, v in self.headers.items()}, body,
                                            self.headers.items(), self.client_address[1]))
        try:
            reply = self.owner.replies.get_nowait()
        except queue.Empty:
            reply = self._default_reply(body)
        if isinstance(reply, RawStream):
            self._send_raw(reply)
        elif reply.events is not None:
            self._send_stream(reply)
        else:
            time.sleep(reply.delay)
            self._send_json(reply.status, reply.body, reply.headers)

    def _default_reply(self, body):
        path = self.path.split("?")[0]
        if self.command == "GET" and path.rstrip("/").endswith("/models"):
            return Reply(body={"object": "list", "data": [
                {"id": "gpt-4o-mini", "object": "model", "created": 1721172741, "owned_by": "system"},
                {"id": "stand-in-echo", "object": "model"}]})
        if self.command != "POST" or not path.endswith("/chat/completions"):
            return Reply(status=404, body={"error": {"message": "not found", "type": "invalid_request_error"}})
        request = json.loads(body or b"{}")
        text = answer_text(request)
        if request.get("stream"):
            return Reply(events=stream_events(request, text))
        return Reply(body=completion(request, text))

    def _send_json(self, status, value, headers):
        data = value if isinstance(value, bytes) else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, v in headers.items():
            self.send_header(name, v)
        # Head and body in one write.
        self._headers_buffer.append(b"\r\n" + data)
        self.flush_headers()

    def _send_stream(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        for name, v in reply.headers.items():
            self.send_header(name, v)
        self.end_headers()
        try:
            events = list(reply.events)
            i = 0
            while i < len(events) or reply.forever:
                event = events[min(i, len(events) - 1)]
                i += 1
                time.sleep(reply.delay)
                self._write_chunk(sse_event(event))
            if reply.done:
                self._write_chunk(b"data: [DONE]\n\n")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.owner.dropped(self.generation)
            self.close_connection = True

    def _send_raw(self, reply):
        if reply.head_delay and self._client_leaves_within(reply.head_delay):
            return
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Transfer-Encoding", "chunked")
            for name, v in reply.headers.items():
                self.send_header(name, v)
            self.end_headers()
            self.wfile.flush()
            i = 0
            while i < len(reply.segments) or (reply.forever and reply.segments):
                delay, data = reply.segments[min(i, len(reply.segments) - 1)]
                i += 1
                time.sleep(delay)
                step = reply.piece or len(data) or 1
                for at in range(0, len(data), step):
                    self._write_chunk(data[at:at + step])
                    if reply.piece:
                        time.sleep(0.0005)  # one read each, as far as the client's reads allow
            if reply.hold:
                self._client_leaves_within(reply.hold)
                self.close_connection = True
                return
            if reply.reset:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
                self.close_connection = True
                return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.owner.dropped(self.generation)
            self.close_connection = True

    def _client_leaves_within(self, seconds):
        """Waits `seconds` sending nothing; True (the stream counted as
        dropped) as soon as the client closes the connection meanwhile."""
        readable, _, _ = select.select([self.connection], [], [], seconds)
        try:
            gone = bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except ConnectionResetError:
            gone = True
        if gone:
            self.owner.dropped(self.generation)
            self.close_connection = True
        return gone

    def finish(self):
        try:
            super().finish()
        except (OSError, ValueError):
            pass  # the connection was reset on purpose

    def _write_chunk(self, data):
        self.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
        self.wfile.flush()


if __name__ == "__main__":
    with OpenAIStandIn(port=8765) as s:
        print(f"OpenAI stand-in listening on {s.base_url}")
        threading.Event().wait()
