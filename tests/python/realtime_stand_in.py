"""A stand-in for the OpenAI realtime transcription websocket on loopback
(the `websockets` package's threaded server). Every connection is recorded;
what the service answers is the scenario's choice. The messages it takes
and the events it sends are checked against the official SDK's types."""

import base64
import json
import socket
import threading
import time

from openai.types.realtime import (ConversationItemInputAudioTranscriptionCompletedEvent,
                                   ConversationItemInputAudioTranscriptionDeltaEvent,
                                   ConversationItemInputAudioTranscriptionFailedEvent, InputAudioBufferAppendEvent,
                                   InputAudioBufferCommitEvent, RealtimeErrorEvent, SessionUpdateEvent)
from websockets.exceptions import ConnectionClosed
from websockets.sync.server import serve

EVENT_TYPES = {
    "conversation.item.input_audio_transcription.delta": ConversationItemInputAudioTranscriptionDeltaEvent,
    "conversation.item.input_audio_transcription.completed": ConversationItemInputAudioTranscriptionCompletedEvent,
    "conversation.item.input_audio_transcription.failed": ConversationItemInputAudioTranscriptionFailedEvent,
    "error": RealtimeErrorEvent,
}


def delta(text, item_id="item_1"):
    return {"type": "conversation.item.input_audio_transcription.delta", "event_id": "ev_d", "item_id": item_id,
            "content_index": 0, "delta": text}


def completed(transcript, item_id="item_1"):
    return {"type": "conversation.item.input_audio_transcription.completed", "event_id": "ev_c", "item_id": item_id,
            "content_index": 0, "transcript": transcript,
            "usage": {"type": "duration", "seconds": 1.5}}


def failed(message):
    return {"type": "conversation.item.input_audio_transcription.failed", "event_id": "ev_f", "item_id": "item_1",
            "content_index": 0, "error": {"type": "transcription_error", "code": "audio_unintelligible",
                                          "message": message}}


def error(message):
    return {"type": "error", "event_id": "ev_e",
            "error": {"type": "invalid_request_error", "code": "bad", "message": message}}


class Connection:
    """What one client sent: the handshake, the session.update, the audio."""

    def __init__(self, request):
        self.path = request.path
        self.headers = {k.lower(): v for k, v in request.headers.raw_items()}
        self.session_update = None
        self.chunks = []
        self.commits = 0
        self.closed = threading.Event()


class RealtimeStandIn:
    """`scenario(conn, link)` runs after the session.update has arrived; it
    reads with `link.recv()` (appends and commits are recorded) and answers
    with `link.send(event)`. With `ssl_context` it serves wss:// for
    `host` (the name its certificate carries). It listens on `bind`."""

    def __init__(self, ssl_context=None, host="127.0.0.1", bind="127.0.0.1"):
        self.connections = []
        self.scenario = transcribe("hello world")
        self.reject_status = None
        self.host = host
        self.scheme = "https" if ssl_context else "http"
        self._server = serve(self._handle, bind, 0, process_request=self._process_request, ssl=ssl_context)
        self.port = self._server.socket.getsockname()[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def base_url(self):
        return f"{self.scheme}://{self.host}:{self.port}/v1"

    @property
    def last(self):
        """The latest connection, waiting briefly for the server thread to
        record it."""
        deadline = time.monotonic() + 5
        while not self.connections and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.connections[-1]

    def stop(self):
        self._server.shutdown()
        self._thread.join(5)

    def _process_request(self, connection, request):
        if self.reject_status is not None:
            self.connections.append(Connection(request))
            return connection.respond(self.reject_status, "rejected\n")
        return None

    def _handle(self, ws):
        conn = Connection(ws.request)
        self.connections.append(conn)
        link = Link(ws, conn)
        try:
            first = json.loads(ws.recv())
            SessionUpdateEvent.model_validate(first)
            conn.session_update = first
            self.scenario(conn, link)
        except ConnectionClosed:
            pass
        finally:
            conn.closed.set()


class Link:
    def __init__(self, ws, conn):
        self.ws = ws
        self.conn = conn

    def recv(self, timeout=None):
        """The next client message; appends and commits are recorded."""
        message = json.loads(self.ws.recv(timeout))
        if message["type"] == "input_audio_buffer.append":
            InputAudioBufferAppendEvent.model_validate(message)
            assert list(message) == ["type", "audio"]
            self.conn.chunks.append(base64.b64decode(message["audio"], validate=True))
        elif message["type"] == "input_audio_buffer.commit":
            InputAudioBufferCommitEvent.model_validate(message)
            assert message == {"type": "input_audio_buffer.commit"}
            self.conn.commits += 1
        return message

    def until_commit(self):
        while self.recv()["type"] != "input_audio_buffer.commit":
            pass

    def send(self, event):
        if isinstance(event, dict) and event.get("type") in EVENT_TYPES:
            EVENT_TYPES[event["type"]].model_validate(event)
        self.ws.send(event if isinstance(event, (str, bytes)) else json.dumps(event))

    def wait_closed(self):
        try:
            while True:
                self.recv()
        except ConnectionClosed:
            pass


def transcribe(transcript, extra=()):
    """Answers the committed audio with one delta per word, then the
    transcript; `extra` events go out before the deltas."""

    def scenario(conn, link):
        link.until_commit()
        for event in extra:
            link.send(event)
        for word in transcript.split(" "):
            link.send(delta(word))
        link.send(completed(transcript))
        link.wait_closed()

    return scenario


def answer_after_first_chunk(*events):
    def scenario(conn, link):
        while link.recv()["type"] != "input_audio_buffer.append":
            pass
        for event in events:
            link.send(event)
        link.wait_closed()

    return scenario


def close_after_update(code=1011, reason="boom"):
    def scenario(conn, link):
        link.ws.close(code, reason)

    return scenario


def silent(conn, link):
    link.wait_closed()


class StalledListener:
    """Accepts TCP connections and never answers, so a websocket handshake
    waits until it is abandoned."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}/v1"

    def stop(self):
        self.sock.close()
        for conn in self.accepted:
            conn.close()


class Relay:
    """A TCP relay in front of a stand-in. Once `hold_client` is called the
    client's bytes stop reaching the service, so the service never hears the
    client close: a closing handshake would wait for its answer."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.held = threading.Event()
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self._conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}/v1"

    def hold_client(self):
        self.held.set()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            service = socket.create_connection(("127.0.0.1", self.target_port))
            self._conns += [client, service]
            threading.Thread(target=self._pipe, args=(client, service, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(service, client, False), daemon=True).start()

    def _pipe(self, source, sink, from_client):
        try:
            while data := source.recv(65536):
                if not (from_client and self.held.is_set()):
                    sink.sendall(data)
        except OSError:
            pass

    def stop(self):
        self.sock.close()
        for conn in self._conns:
            try:
                conn.close()
            except OSError:
                pass
