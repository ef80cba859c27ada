"""The streaming families as the shared stream tests see them: the families
of the conversation table (model and stand-in), each with how its service
writes the few events a scripted stream is made of (a start, text pieces,
the end of the answer, an error of the service), in its own wire format.

Every writer gives bytes. A text may hold BAD, which is written as the
single byte 0xFF inside the event: not UTF-8.
"""

import json

import pytest

from bedrock_stand_in import frame
from conversation_families import FAMILIES as CONVERSATION_FAMILIES

BAD = "<<not utf-8>>"


def dump(value):
    return json.dumps(value).encode().replace(BAD.encode(), b"\xff")


def sse(value, event=None):
    data = value if isinstance(value, bytes) else dump(value)
    return (f"event: {event}\n".encode() if event else b"") + b"data: " + data + b"\n\n"


class ChatCompletions:
    """OpenAI's chunks; Azure, Mistral and xAI write the same shape."""

    model = "m"

    def chunk(self, delta, finish_reason=None, **extra):
        return {"id": "c1", "object": "chat.completion.chunk", "created": 1700000000, "model": self.model,
                "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}], **extra}

    def start(self):
        return sse(self.chunk({"role": "assistant"}))

    def text(self, text, first):
        return sse(self.chunk({"content": text}))

    def finish(self):
        usage = {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7}
        return sse(self.chunk({}, "stop", usage=usage)) + b"data: [DONE]\n\n"

    def error(self, message):
        return sse({"error": {"message": message, "type": "server_error"}})


class XaiChunks(ChatCompletions):
    model = "grok-test"

    def error(self, message):
        return sse({"error": message, "code": "internal"})


class MessagesEvents:
    """Anthropic's named events, direct and on AWS."""

    def start(self):
        return sse({"type": "message_start", "message": {
            "id": "msg_1", "type": "message", "role": "assistant", "model": "claude-test", "content": [],
            "stop_reason": None, "usage": {"input_tokens": 5, "output_tokens": 1}}}, "message_start")

    def text(self, text, first):
        opening = sse({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
                      "content_block_start") if first else b""
        return opening + sse({"type": "content_block_delta", "index": 0,
                              "delta": {"type": "text_delta", "text": text}}, "content_block_delta")

    def finish(self):
        return (sse({"type": "content_block_stop", "index": 0}, "content_block_stop")
                + sse({"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                       "usage": {"output_tokens": 2}}, "message_delta")
                + sse({"type": "message_stop"}, "message_stop"))

    def error(self, message):
        return sse({"type": "error", "error": {"type": "overloaded_error", "message": message}}, "error")


class GenerateContentChunks:
    """Gemini's and Vertex AI's chunks; the body ends after the last one."""

    def chunk(self, parts, finish_reason=None, **extra):
        candidate = {"content": {"role": "model", "parts": parts}, "index": 0}
        if finish_reason:
            candidate["finishReason"] = finish_reason
        return {"candidates": [candidate], "modelVersion": "gemini-test", "responseId": "r1", **extra}

    def start(self):
        return b""

    def text(self, text, first):
        return sse(self.chunk([{"text": text}]))

    def finish(self):
        usage = {"promptTokenCount": 5, "candidatesTokenCount": 2, "totalTokenCount": 7}
        return sse(self.chunk([], "STOP", usageMetadata=usage))

    def error(self, message):
        return sse({"error": {"code": 500, "message": message, "status": "INTERNAL"}})


class ConverseStreamFrames:
    """Bedrock's AWS event-stream frames; `members` (JSON text) go into every
    event's payload."""

    def __init__(self, members=b""):
        self.members = members

    def event(self, event_type, payload):
        data = dump(payload)
        if self.members:
            data = b"{" + self.members + b"," + data[1:]
        return frame([(":event-type", event_type), (":content-type", "application/json"),
                      (":message-type", "event")], data)

    def start(self):
        return self.event("messageStart", {"role": "assistant"})

    def text(self, text, first):
        return self.event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": text}})

    def finish(self):
        return (self.event("contentBlockStop", {"contentBlockIndex": 0})
                + self.event("messageStop", {"stopReason": "end_turn"})
                + self.event("metadata", {"usage": {"inputTokens": 5, "outputTokens": 2, "totalTokens": 7},
                                          "metrics": {"latencyMs": 10}}))

    def error(self, message):
        return frame([(":exception-type", "modelStreamErrorException"), (":content-type", "application/json"),
                       (":message-type", "exception")], dump({"message": message}))


class CohereEvents:
    """Cohere's v2 chat events; a failed generation ends with its error."""

    def event(self, value):
        return sse(value, value["type"])

    def start(self):
        return self.event({"type": "message-start", "id": "gen-1", "delta": {"message": {"role": "assistant"}}})

    def text(self, text, first):
        opening = self.event({"type": "content-start", "index": 0, "delta": {
            "message": {"content": {"type": "text", "text": ""}}}}) if first else b""
        return opening + self.event({"type": "content-delta", "index": 0,
                                     "delta": {"message": {"content": {"text": text}}}})

    def finish(self):
        usage = {"billed_units": {"input_tokens": 5, "output_tokens": 2}, "tokens": {"input_tokens": 5, "output_tokens": 2}}
        return (self.event({"type": "content-end", "index": 0})
                + self.event({"type": "message-end", "delta": {"finish_reason": "COMPLETE", "usage": usage}}))

    def error(self, message):
        return self.event({"type": "message-end", "delta": {"error": message, "finish_reason": "ERROR"}})


def with_members(wire, members):
    """`wire` writing `members` (JSON text) into the top-level object of
    every event it writes."""
    if isinstance(wire, ConverseStreamFrames):
        return ConverseStreamFrames(members)
    return _WithMembers(wire, members)


class _WithMembers:
    def __init__(self, wire, members):
        self.wire = wire
        self.members = members

    def __getattr__(self, name):
        write = getattr(self.wire, name)
        return lambda *args: write(*args).replace(b"data: {", b"data: {" + self.members + b",")


class StreamFamily:
    """A family of the conversation table with its stream writer."""

    def __init__(self, family, wire, content_type="text/event-stream", headers=None):
        self.name = family.name
        self.stand_in = family.stand_in
        self.model = family.model  # (server) -> drelvo.Model
        self.reply = family.reply  # (Answer, stream) -> the stand-in's reply
        self.wire = wire
        self.content_type = content_type
        self.headers = headers or {}

    def __repr__(self):
        return self.name


FAMILIES = [StreamFamily(CONVERSATION_FAMILIES[name], wire, **extra) for name, wire, extra in [
    ("openai", ChatCompletions(), {}),
    ("azure", ChatCompletions(), {}),
    ("anthropic", MessagesEvents(), {}),
    ("anthropic_aws", MessagesEvents(), {}),
    ("google", GenerateContentChunks(), {}),
    ("vertex", GenerateContentChunks(), {}),
    ("bedrock", ConverseStreamFrames(), {"content_type": "application/vnd.amazon.eventstream",
                                         "headers": {"x-amzn-RequestId": "req-1"}}),
    ("cohere", CohereEvents(), {}),
    ("mistral", ChatCompletions(), {}),
    ("xai", XaiChunks(), {}),
]]


# Fixtures for the tests that run a table against every family; a test
# module that imports them gets one stand-in per family for its tests.
@pytest.fixture(scope="module")
def stand_ins():
    servers = {}
    yield servers
    for server in servers.values():
        server.stop()


@pytest.fixture
def served(request, stand_ins):
    """The family's stand-in, shared by the module's tests, with nothing queued."""
    family = request.node.callspec.params["family"]
    if family.name not in stand_ins:
        stand_ins[family.name] = family.stand_in().start()
    server = stand_ins[family.name]
    server.reset()
    return server
