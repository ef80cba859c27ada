"""A local stand-in for the Mistral chat service, for the tests: the OpenAI
stand-in's server answering as Mistral does, with content lists that hold
thinking blocks.

POST .../chat/completions answers with a "chat.completion" JSON object whose
content is a list of a thinking element and a text block, or, when the
request asks for a stream, with chunks carrying the same in pieces, a final
chunk with the finish reason and usage, then "data: [DONE]". Tests queue
their own answers and read what they received.
"""

import json

import openai_stand_in
from openai_stand_in import OpenAIStandIn, Reply, user_text

USAGE = {"prompt_tokens": 11, "completion_tokens": 6, "total_tokens": 17, "prompt_tokens_details": {"cached_tokens": 3}}


def thinking(text, signature=None):
    """A thinking element; its signature, when given, may come alone (no text)."""
    block = {"type": "thinking", "thinking": [{"type": "text", "text": text}] if text else []}
    if signature is not None:
        block["signature"] = signature
    return block


def text_block(text):
    return {"type": "text", "text": text}


def completion(model, content, finish_reason="stop", tool_calls=None):
    message = {"role": "assistant", "content": content}
    if tool_calls:
        message["tool_calls"] = tool_calls
    return {"id": "cmpl-1", "object": "chat.completion", "created": 1700000000, "model": model,
            "choices": [{"index": 0, "message": message, "finish_reason": finish_reason}], "usage": USAGE}


def chunk(delta, finish_reason=None, **extra):
    return {"id": "cmpl-1", "object": "chat.completion.chunk", "created": 1700000000, "model": "mistral-test",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}], **extra}


def text_stream(text):
    words = text.split(" ")
    return ([chunk({"role": "assistant", "content": [thinking("Let me see.")]})]
            + [chunk({"content": w if i == 0 else " " + w}) for i, w in enumerate(words)]
            + [chunk({"content": ""}, "stop", usage=USAGE)])


class _MistralHandler(openai_stand_in._Handler):
    def _default_reply(self, body):
        if self.command != "POST" or not self.path.endswith("/chat/completions"):
            return Reply(404, {"object": "error", "message": "Not found", "type": "invalid_request_error"})
        request = json.loads(body or b"{}")
        text = openai_stand_in.answer_text(request) if "response_format" in request else f"You said: {user_text(request)}"
        if request.get("stream"):
            return Reply(events=text_stream(text))
        return Reply(body=completion(request.get("model", ""), [thinking("Let me see."), text_block(text)]))


class MistralStandIn(OpenAIStandIn):
    handler_base = _MistralHandler
