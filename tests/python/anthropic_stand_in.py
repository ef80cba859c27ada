"""A local stand-in for the Anthropic Messages service, for the tests: the
OpenAI stand-in's server answering as the Messages API does.

POST .../messages answers with a "message" JSON object, or, when the request
asks for a stream, with server-sent events that carry `event:` lines as the
service sends them. Tests queue their own answers and read what it received.
"""

import json

import openai_stand_in
from openai_stand_in import OpenAIStandIn, user_text


class Reply(openai_stand_in.Reply):
    """A status with a JSON body, or a stream: `events` are (name, data)
    pairs, data a JSON value or raw text, sent in order; the body then ends
    (no "[DONE]" line)."""

    def __init__(self, status=200, body=None, events=None):
        super().__init__(status=status, body=body, events=events, done=False)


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


class _MessagesHandler(openai_stand_in._Handler):
    def _default_reply(self, body):
        if self.command != "POST" or not self.path.endswith("/messages"):
            return Reply(404, {"type": "error", "error": {"type": "not_found_error", "message": "Not found"}})
        request = json.loads(body or b"{}")
        text = f"You said: {user_text(request)}"
        if request.get("stream"):
            return Reply(events=text_stream(text, request.get("model", "")))
        return Reply(body=message(text, request.get("model", "")))


class AnthropicStandIn(OpenAIStandIn):
    handler_base = _MessagesHandler

    @property
    def base_url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"
