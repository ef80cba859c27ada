"""A local stand-in for the generateContent services, for the tests: the
OpenAI stand-in's server answering as the Gemini API and Vertex AI do.

POST .../{model}:generateContent answers with a GenerateContentResponse;
POST .../{model}:streamGenerateContent?alt=sse with server-sent events, one
chunk each, and the body then ends (the services send no end marker).
Both URL forms are served: .../models/{m} (Gemini API) and
.../projects/{p}/locations/{l}/publishers/google/models/{m} (Vertex AI).
Tests queue their own answers and read what it received.
"""

import json

import openai_stand_in
from openai_stand_in import OpenAIStandIn


class Reply(openai_stand_in.Reply):
    """A status with a JSON body, or a stream: `events` are chunk values (or
    raw text) sent in order; the body then ends."""

    def __init__(self, status=200, body=None, events=None):
        super().__init__(status=status, body=body, events=events, done=False)


def user_text(request):
    said = ""
    for content in request.get("contents", []):
        if content.get("role") == "user":
            said = " ".join(p.get("text", "") for p in content.get("parts", []) if isinstance(p, dict))
    return said


USAGE = {"promptTokenCount": 12, "candidatesTokenCount": 5, "thoughtsTokenCount": 3,
         "cachedContentTokenCount": 4, "totalTokenCount": 20}


def candidate(parts, finish_reason="STOP", **extra):
    value = {"content": {"role": "model", "parts": parts}, "index": 0}
    if finish_reason:
        value["finishReason"] = finish_reason
    value.update(extra)
    return value


def response(parts, finish_reason="STOP", usage=USAGE, **extra):
    return {"candidates": [candidate(parts, finish_reason, **extra)], "usageMetadata": usage,
            "modelVersion": "gemini-stand-in-001", "responseId": "resp-1"}


def text_chunks(text):
    words = text.split(" ")
    chunks = [{"candidates": [candidate([{"text": w if i == 0 else " " + w}], None)],
               "modelVersion": "gemini-stand-in-001", "responseId": "resp-1"} for i, w in enumerate(words)]
    chunks.append({"candidates": [candidate([], "STOP")], "usageMetadata": USAGE,
                   "modelVersion": "gemini-stand-in-001", "responseId": "resp-1"})
    return chunks


def error_body(code, status, message):
    return {"error": {"code": code, "message": message, "status": status}}


class _GenerateContentHandler(openai_stand_in._Handler):
    def _default_reply(self, body):
        path = self.path.split("?")[0]
        if self.command != "POST" or not (path.endswith(":generateContent") or path.endswith(":streamGenerateContent")):
            return Reply(404, error_body(404, "NOT_FOUND", "not found"))
        request = json.loads(body or b"{}")
        if request.get("generationConfig", {}).get("responseMimeType") == "application/json":
            text = json.dumps({"city": "Paris"})
        else:
            text = f"You said: {user_text(request)}"
        if path.endswith(":streamGenerateContent"):
            return Reply(events=text_chunks(text))
        return Reply(body=response([{"text": text}]))


class GoogleStandIn(OpenAIStandIn):
    handler_base = _GenerateContentHandler

    @property
    def base_url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"
