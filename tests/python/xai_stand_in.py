"""A local stand-in for the xAI chat service, for the tests: the OpenAI
stand-in's server answering as xAI does, with reasoning text and cited
addresses.

POST .../chat/completions answers with a "chat.completion" JSON object, or,
when the request asks for a stream, with chunks that carry
`reasoning_content`, `content`, `citations` and a final usage chunk, then
"data: [DONE]". Tests queue their own answers and read what they received.
"""

import json

import openai_stand_in
from openai_stand_in import OpenAIStandIn, Reply, user_text

CITATIONS = ["https://x.ai/news", "https://docs.x.ai"]
USAGE = {"prompt_tokens": 12, "completion_tokens": 5, "total_tokens": 17,
         "prompt_tokens_details": {"cached_tokens": 4},
         "completion_tokens_details": {"reasoning_tokens": 3}}


def completion(model, text, reasoning="Thinking it over.", finish_reason="stop", tool_calls=None):
    message = {"role": "assistant", "content": text, "reasoning_content": reasoning}
    if tool_calls:
        message["tool_calls"] = tool_calls
    return {"id": "xai-1", "object": "chat.completion", "created": 1700000000, "model": model,
            "choices": [{"index": 0, "message": message, "finish_reason": finish_reason}],
            "usage": USAGE, "citations": CITATIONS}


def chunk(delta=None, finish_reason=None, **extra):
    choices = [] if delta is None else [{"index": 0, "delta": delta, "finish_reason": finish_reason}]
    return {"id": "xai-1", "object": "chat.completion.chunk", "created": 1700000000, "model": "grok-test",
            "choices": choices, **extra}


def text_stream(text):
    words = text.split(" ")
    return ([chunk({"role": "assistant", "reasoning_content": "Thinking"}),
             chunk({"reasoning_content": " it over."})]
            + [chunk({"content": w if i == 0 else " " + w}) for i, w in enumerate(words)]
            + [chunk({}, "stop", citations=CITATIONS), chunk(None, usage=USAGE)])


class _XaiHandler(openai_stand_in._Handler):
    def _default_reply(self, body):
        if self.command != "POST" or not self.path.endswith("/chat/completions"):
            return Reply(404, {"error": {"message": "not found", "type": "invalid_request_error"}})
        request = json.loads(body or b"{}")
        text = openai_stand_in.answer_text(request) if "response_format" in request else f"You said: {user_text(request)}"
        if request.get("stream"):
            return Reply(events=text_stream(text))
        return Reply(body=completion(request.get("model", ""), text))


class XaiStandIn(OpenAIStandIn):
    handler_base = _XaiHandler
