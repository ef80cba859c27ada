"""A local stand-in for the Cohere v2 chat service, for the tests: the
OpenAI stand-in's server answering as POST .../v2/chat does.

A blocking call gets a chat response object; a call that asks for a stream
gets server-sent events, each with an `event:` line naming its type, ending
after "message-end" (no "[DONE]"). Tests queue their own answers and read
what it received.
"""

import json

import openai_stand_in
from openai_stand_in import OpenAIStandIn, user_text


class Reply(openai_stand_in.Reply):
    """A status with a JSON body, or a stream of events (see `event`)."""

    def __init__(self, status=200, body=None, events=None, headers=None):
        super().__init__(status=status, body=body, events=events, done=False, headers=headers)


def usage(input_tokens=7, output_tokens=3):
    return {"billed_units": {"input_tokens": input_tokens, "output_tokens": output_tokens},
            "tokens": {"input_tokens": input_tokens + 100, "output_tokens": output_tokens}}


def response(content, finish_reason="COMPLETE", tool_calls=None, citations=None, response_id="gen-1"):
    message = {"role": "assistant", "content": content}
    if tool_calls is not None:
        message["tool_calls"] = tool_calls
    if citations is not None:
        message["citations"] = citations
    body = {"message": message, "finish_reason": finish_reason, "usage": usage()}
    if response_id is not None:
        body["id"] = response_id
    return body


def text_response(text, **kw):
    return response([{"type": "text", "text": text}], **kw)


def event(kind, index=None, **delta):
    """One event: ("type", data) with the event's index and delta members."""
    data = {"type": kind}
    if index is not None:
        data["index"] = index
    if delta:
        data["delta"] = delta
    return (kind, data)


def message_start(generation_id="gen-1"):
    return ("message-start", {"type": "message-start", "id": generation_id, "delta": {"message": {
        "role": "assistant", "content": [], "tool_plan": "", "tool_calls": [], "citations": []}}})


def content_start(index, kind="text"):
    return event("content-start", index, message={"content": {"type": kind, kind: ""}})


def content_delta(index, text, kind="text"):
    return event("content-delta", index, message={"content": {kind: text}})


def content_end(index):
    return event("content-end", index)


def tool_call_start(index, call_id, name, arguments=""):
    return event("tool-call-start", index, message={"tool_calls": {
        "id": call_id, "type": "function", "function": {"name": name, "arguments": arguments}}})


def tool_call_delta(index, arguments):
    return event("tool-call-delta", index, message={"tool_calls": {"function": {"arguments": arguments}}})


def tool_call_end(index):
    return event("tool-call-end", index)


def message_end(finish_reason="COMPLETE", input_tokens=7, output_tokens=3):
    return event("message-end", finish_reason=finish_reason, usage=usage(input_tokens, output_tokens))


def text_stream(text):
    words = text.split(" ")
    return ([message_start(), content_start(0)]
            + [content_delta(0, w if i == 0 else " " + w) for i, w in enumerate(words)]
            + [content_end(0), message_end()])


class _ChatHandler(openai_stand_in._Handler):
    def _default_reply(self, body):
        if self.command != "POST" or not self.path.endswith("/chat"):
            return Reply(404, {"message": "not found"})
        request = json.loads(body or b"{}")
        text = openai_stand_in.answer_text(request) if "response_format" in request else f"You said: {user_text(request)}"
        if request.get("stream"):
            return Reply(events=text_stream(text))
        return Reply(body=text_response(text))


class CohereStandIn(OpenAIStandIn):
    handler_base = _ChatHandler

    @property
    def base_url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}/v2"
