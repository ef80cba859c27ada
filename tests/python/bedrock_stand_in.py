"""A local stand-in for the Bedrock runtime's Converse API, for the tests.

POST /model/{modelId}/converse answers with a Converse JSON object;
POST /model/{modelId}/converse-stream with an AWS event stream (binary
frames with ":event-type" messageStart, contentBlockStart/Delta/Stop,
messageStop and metadata). Every request's SigV4 Authorization header is
checked by signing the request again here, with the standard library only;
a request that does not verify gets the service's 403 answer.
"""

import hashlib
import hmac
import json
import re
import struct
import urllib.parse
import zlib

import openai_stand_in
from openai_stand_in import OpenAIStandIn

ACCESS_KEY = "AKIDEXAMPLE"
SECRET_KEY = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"


class Reply(openai_stand_in.Reply):
    """A status with a JSON body, or a stream: `frames` are encoded frames
    (bytes) sent one chunk each; when `wait` (a threading.Event) is given,
    the frames after the first `wait_after` wait for it."""

    def __init__(self, status=200, body=None, frames=None, wait=None, wait_after=0, headers=None):
        super().__init__(status=status, body=body, events=frames, headers=headers)
        self.wait = wait
        self.wait_after = wait_after


# ---------------------------------------------------------------------------
# Event-stream frames

def _string_header(name, value):
    name, value = name.encode(), value.encode()
    return bytes([len(name)]) + name + b"\x07" + struct.pack(">H", len(value)) + value


def frame(headers, payload):
    block = b"".join(_string_header(n, v) for n, v in headers)
    prelude = struct.pack(">II", 16 + len(block) + len(payload), len(block))
    prelude += struct.pack(">I", zlib.crc32(prelude))
    message = prelude + block + payload
    return message + struct.pack(">I", zlib.crc32(message))


def event(event_type, payload):
    return frame([(":event-type", event_type), (":content-type", "application/json"), (":message-type", "event")],
                 json.dumps(payload).encode())


def exception(exception_type, message):
    return frame([(":exception-type", exception_type), (":content-type", "application/json"),
                  (":message-type", "exception")], json.dumps({"message": message}).encode())


def text_frames(text, stop_reason="end_turn", usage=None):
    words = text.split(" ")
    return ([event("messageStart", {"role": "assistant", "p": "abcd"})]
            + [event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": w if i == 0 else " " + w}})
               for i, w in enumerate(words)]
            + [event("contentBlockStop", {"contentBlockIndex": 0}),
               event("messageStop", {"stopReason": stop_reason}),
               event("metadata", {"usage": usage or {"inputTokens": 7, "outputTokens": len(words),
                                                    "totalTokens": 7 + len(words)},
                                  "metrics": {"latencyMs": 120}})])


def converse(text, stop_reason="end_turn", usage=None):
    return {"output": {"message": {"role": "assistant", "content": [{"text": text}]}},
            "stopReason": stop_reason,
            "usage": usage or {"inputTokens": 7, "outputTokens": 3, "totalTokens": 10},
            "metrics": {"latencyMs": 120}}


def user_text(request):
    said = ""
    for message in request.get("messages", []):
        if message.get("role") == "user":
            said = " ".join(b["text"] for b in message.get("content", []) if isinstance(b.get("text"), str))
    return said


# ---------------------------------------------------------------------------
# SigV4, as the service checks it

def _hmac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def expected_authorization(method, raw_path, headers, body, secret_key=SECRET_KEY):
    """The Authorization value for the request as received, from the
    credential scope and signed header names that its own header states."""
    authorization = headers.get("authorization", "")
    match = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                         r"SignedHeaders=([^,]+), Signature=[0-9a-f]{64}", authorization)
    if not match:
        return None
    access_key, date, region, service, signed = match.groups()
    path, _, query = raw_path.partition("?")
    # Each segment as sent is encoded once more.
    canonical_uri = "/".join(urllib.parse.quote(s, safe="-_.~") for s in path.split("/")) or "/"
    pairs = sorted(urllib.parse.parse_qsl(query, keep_blank_values=True))
    canonical_query = "&".join(f"{urllib.parse.quote(k, safe='-_.~')}={urllib.parse.quote(v, safe='-_.~')}"
                               for k, v in pairs)
    lines = "".join(f"{name}:{' '.join(headers.get(name, '').split())}\n" for name in signed.split(";"))
    canonical = "\n".join([method, canonical_uri, canonical_query, lines, signed,
                           hashlib.sha256(body).hexdigest()])
    scope = f"{date}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", headers.get("x-amz-date", ""), scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = _hmac(_hmac(_hmac(_hmac(("AWS4" + secret_key).encode(), date), region), service), "aws4_request")
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    return f"AWS4-HMAC-SHA256 Credential={access_key}/{scope}, SignedHeaders={signed}, Signature={signature}"


# ---------------------------------------------------------------------------
# The server

class _ConverseHandler(openai_stand_in._Handler):
    def _handle(self, body):
        headers = {k.lower(): v for k, v in self.headers.items()}
        verified = (headers.get("x-amz-content-sha256") == hashlib.sha256(body).hexdigest()
                    and headers.get("authorization") == expected_authorization(self.command, self.path, headers, body))
        self.owner.verified.append(verified)
        if not verified:
            self.owner.received.append(openai_stand_in.Received(self.command, self.path, headers, body))
            return self._send_json(403, {"message": "The request signature we calculated does not match the "
                                                    "signature you provided."},
                                   {"x-amzn-ErrorType": "InvalidSignatureException"})
        super()._handle(body)

    def _default_reply(self, body):
        path = self.path.split("?")[0]
        if self.command != "POST" or not re.fullmatch(r"/model/[^/]+/converse(-stream)?", path):
            return Reply(404, {"message": "not found"})
        text = f"You said: {user_text(json.loads(body or b'{}'))}"
        if path.endswith("-stream"):
            return Reply(frames=text_frames(text))
        return Reply(body=converse(text))

    def _send_stream(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", "application/vnd.amazon.eventstream")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("x-amzn-RequestId", "req-stand-in")
        self.end_headers()
        try:
            for i, data in enumerate(reply.events):
                if reply.wait is not None and i == reply.wait_after:
                    reply.wait.wait(10)
                self._write_chunk(data)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.owner.dropped(self.generation)
            self.close_connection = True


class BedrockStandIn(OpenAIStandIn):
    handler_base = _ConverseHandler

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.verified = []

    @property
    def base_url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"
