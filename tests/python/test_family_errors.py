"""Errors read alike in every family: each service's documented error answer
(status, body, headers) gives the same fields, blocking and streamed, and
the service's own SDK, reading the same bytes, agrees on the message, the
error code and the request id. An HTML page where JSON or events were asked
for is an APICallError that says so, in every family."""

import dataclasses
import json

import pytest

import drelvo
from conversation_families import FAMILIES
from openai_stand_in import RawStream, Reply

NO_RETRY = '{"max_retries": 0}'


@dataclasses.dataclass
class Case:
    status: int
    body: dict
    headers: dict
    message: str
    code: str = None
    request_id: str = None
    retry_ms: int = None

    @property
    def retryable(self):
        return self.status in (408, 409, 429) or self.status >= 500


# The OpenAI shape names an error by its code where it has one, else by its type.
OPENAI_RATE = Case(429, {"error": {"message": "Rate limit reached for gpt-4o-mini", "type": "requests",
                                   "param": None, "code": "rate_limit_exceeded"}},
                   {"x-request-id": "req-openai-1"}, "Rate limit reached for gpt-4o-mini", "rate_limit_exceeded",
                   "req-openai-1")
OPENAI_AUTH = Case(401, {"error": {"message": "Incorrect API key provided", "type": "invalid_request_error",
                                   "param": None, "code": "invalid_api_key"}},
                   {"x-request-id": "req-openai-2"}, "Incorrect API key provided", "invalid_api_key",
                   "req-openai-2")
OPENAI_CONTEXT = Case(400, {"error": {"message": "This model's maximum context length is 128000 tokens.",
                                      "type": "invalid_request_error", "param": "messages",
                                      "code": "context_length_exceeded"}},
                      {}, "This model's maximum context length is 128000 tokens.", "context_length_exceeded")
OPENAI_SERVER = Case(500, {"error": {"message": "The server had an error while processing your request.",
                                     "type": "server_error", "param": None, "code": None}},
                     {}, "The server had an error while processing your request.", "server_error")
GROQ_TOOL_USE = Case(400, {"error": {"message": "Failed to call a function. Please adjust your prompt.",
                                     "type": "invalid_request_error", "code": "tool_use_failed",
                                     "failed_generation": "<function=weather>{\"city\": \"Paris\"}</function>"}},
                     {}, "Failed to call a function. Please adjust your prompt.", "tool_use_failed")
AZURE_FILTERED = Case(400, {"error": {"message": "The response was filtered due to the prompt triggering Azure "
                                                 "OpenAI's content management policy.",
                                      "type": None, "param": "prompt", "code": "content_filter", "status": 400,
                                      "innererror": {"code": "ResponsibleAIPolicyViolation",
                                                     "content_filter_result": {"hate": {"filtered": True,
                                                                                        "severity": "high"}}}}},
                      {}, "The response was filtered due to the prompt triggering Azure OpenAI's content management "
                          "policy.", "content_filter")
ANTHROPIC_OVERLOADED = Case(529, {"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"},
                                  "request_id": "req_011CSHoEeqs5C35K2UUqR7Fy"},
                            {"request-id": "req_011CSHoEeqs5C35K2UUqR7Fy"}, "Overloaded", "overloaded_error",
                            "req_011CSHoEeqs5C35K2UUqR7Fy")
GOOGLE_EXHAUSTED = Case(429, {"error": {"code": 429, "message": "Quota exceeded for generate_content requests.",
                                        "status": "RESOURCE_EXHAUSTED", "details": [
                                            {"@type": "type.googleapis.com/google.rpc.QuotaFailure", "violations": []},
                                            {"@type": "type.googleapis.com/google.rpc.RetryInfo",
                                             "retryDelay": "2.5s"}]}},
                        {}, "Quota exceeded for generate_content requests.", "RESOURCE_EXHAUSTED", retry_ms=2500)


def bedrock(status, error_type, message, capital=False):
    return Case(status, {"Message" if capital else "message": message},
                {"x-amzn-ErrorType": f"{error_type}:http://internal.amazon.com/coral/com.amazon.bedrock/",
                 "x-amzn-RequestId": "5d1b4c8e-0d6f-4a59-9a3b-bedrock"}, message, error_type,
                "5d1b4c8e-0d6f-4a59-9a3b-bedrock")


CASES = {
    "openai": [OPENAI_RATE, OPENAI_AUTH, OPENAI_CONTEXT, OPENAI_SERVER, GROQ_TOOL_USE],
    "azure": [OPENAI_RATE, AZURE_FILTERED],
    "xai": [Case(404, {"code": "Some requested entity was not found",
                       "error": "The model grok-9 does not exist or your team does not have access to it."},
                 {"x-request-id": "req-xai-1"},
                 "The model grok-9 does not exist or your team does not have access to it.",
                 "Some requested entity was not found", "req-xai-1"),
            OPENAI_RATE],
    "anthropic": [ANTHROPIC_OVERLOADED],
    "anthropic_aws": [ANTHROPIC_OVERLOADED],
    "google": [GOOGLE_EXHAUSTED],
    "vertex": [GOOGLE_EXHAUSTED],
    "bedrock": [
        bedrock(400, "ValidationException", "Malformed input request: #: extraneous key [foo] is not permitted"),
        bedrock(429, "ThrottlingException", "Too many requests, please wait before trying again."),
        bedrock(403, "AccessDeniedException", "You don't have access to the model with the specified model ID."),
        bedrock(404, "ResourceNotFoundException", "Could not resolve the foundation model.", capital=True),
        bedrock(424, "ModelErrorException", "The model returned an error."),
        bedrock(500, "InternalServerException", "The server encountered an internal error."),
        bedrock(503, "ServiceUnavailableException", "The service is unavailable. Try again later.", capital=True),
    ],
    "cohere": [Case(429, {"message": "You are using a Trial key, which is limited to 10 API calls / minute."},
                    {"x-request-id": "req-cohere-1"},
                    "You are using a Trial key, which is limited to 10 API calls / minute.", None, "req-cohere-1")],
    "mistral": [Case(401, {"object": "error", "message": "Unauthorized", "type": "invalid_request_error",
                           "param": None, "code": None},
                     {}, "Unauthorized", "invalid_request_error")],
}


# ---------------------------------------------------------------------------
# What each service's SDK reads from the same answer: message, code and
# request id (None where the SDK does not read one).

def _openai_sdk(server, case):
    import openai
    client = openai.OpenAI(api_key="k", base_url=server.base_url, max_retries=0)
    with pytest.raises(openai.APIStatusError) as info:
        client.chat.completions.create(model="m", messages=[{"role": "user", "content": "hi"}])
    e = info.value
    if isinstance(e.body, str):  # xAI's own shape: the error is the text
        return e.status_code, e.body, case.code, e.request_id
    return e.status_code, e.body["message"], e.code or e.type, e.request_id


def _anthropic_sdk(server, case):
    import anthropic
    client = anthropic.Anthropic(api_key="k", base_url=server.base_url.removesuffix("/v1"), max_retries=0)
    with pytest.raises(anthropic.APIStatusError) as info:
        client.messages.create(model="m", max_tokens=5, messages=[{"role": "user", "content": "hi"}])
    e = info.value
    return e.status_code, e.body["error"]["message"], e.body["error"]["type"], e.request_id


def _google_sdk(server, case):
    from google.genai import errors
    e = errors.APIError(case.status, json.loads(json.dumps(case.body)))
    retry = [d["retryDelay"] for d in e.details["error"]["details"] if "retryDelay" in d]
    assert case.retry_ms == round(float(retry[0].removesuffix("s")) * 1000)
    return e.code, e.message, e.status, None


def _bedrock_sdk(server, case):
    import botocore.parsers
    import botocore.session
    service = botocore.session.get_session().get_service_model("bedrock-runtime")
    parser = botocore.parsers.create_parser(service.metadata["protocol"])
    read = parser.parse({"status_code": case.status, "headers": {k.lower(): v for k, v in case.headers.items()},
                         "body": json.dumps(case.body).encode()}, service.operation_model("Converse").output_shape)
    return (read["ResponseMetadata"]["HTTPStatusCode"], read["Error"]["Message"], read["Error"]["Code"],
            read["ResponseMetadata"]["RequestId"])


def _cohere_sdk(server, case):
    import cohere
    client = cohere.ClientV2(api_key="k", base_url=server.base_url.removesuffix("/v1"))
    with pytest.raises(cohere.core.api_error.ApiError) as info:
        client.chat(model="m", messages=[{"role": "user", "content": "hi"}], request_options={"max_retries": 0})
    e = info.value
    return e.status_code, e.body["message"], None, e.headers.get("x-request-id")


def _mistral_sdk(server, case):
    from mistralai.client import Mistral
    from mistralai.client.errors import SDKError
    client = Mistral(api_key="k", server_url=server.base_url.removesuffix("/v1"))
    with pytest.raises(SDKError) as info:
        client.chat.complete(model="m", messages=[{"role": "user", "content": "hi"}])
    body = json.loads(info.value.body)
    return info.value.status_code, body["message"], body["type"], info.value.headers.get("x-request-id")


SDK = {"openai": _openai_sdk, "azure": _openai_sdk, "xai": _openai_sdk, "anthropic": _anthropic_sdk,
       "anthropic_aws": _anthropic_sdk, "google": _google_sdk, "vertex": _google_sdk, "bedrock": _bedrock_sdk,
       "cohere": _cohere_sdk, "mistral": _mistral_sdk}

ROWS = [(FAMILIES[name], i, case) for name, cases in CASES.items() for i, case in enumerate(cases)]


def test_every_family_has_rows():
    assert set(CASES) == set(FAMILIES) == set(SDK)


def first_item(model, method, opts=NO_RETRY):
    out = getattr(model, method)('"hi"', opts)
    return out if method == "generate_text" else next(iter(out))


@pytest.mark.parametrize("family, index, case", ROWS, ids=[f"{f.name}-{i}" for f, i, _ in ROWS])
def test_error_fields(family, index, case):
    with family.stand_in() as server:
        model = family.model(server)
        for method in ("generate_text", "stream_text"):
            server.queue(Reply(case.status, case.body, headers=case.headers))
            with pytest.raises(drelvo.APICallError) as info:
                first_item(model, method)
            e = info.value
            got = (e.status, json.loads(e.error_value)["ApiCall"]["message"], e.provider_code, e.request_id,
                   e.retryable, e.retry_ms)
            assert got == (case.status, case.message, case.code, case.request_id, case.retryable, case.retry_ms), method
            assert json.loads(e.response_body) == case.body
        server.queue(Reply(case.status, case.body, headers=case.headers))
        assert SDK[family.name](server, case) == (case.status, case.message, case.code, case.request_id)


PORTAL = (b"<!DOCTYPE html>\n<html><head><title>Hotel Wi-Fi</title></head>\n"
          b"<body><form action=\"/login\">Please sign in to continue</form></body></html>\n")


@pytest.mark.parametrize("content_type", ["text/html; charset=utf-8", "application/json"])
@pytest.mark.parametrize("family", FAMILIES.values(), ids=lambda f: f.name)
def test_html_page_in_place_of_an_answer(family, content_type):
    """A captive portal answers 200 with its page; a proxy may even label it JSON."""
    with family.stand_in() as server:
        model = family.model(server)
        methods = ["generate_text"] + (["stream_text"] if content_type.startswith("text/html") else [])
        for method in methods:
            server.queue(RawStream([(0, PORTAL)], content_type=content_type))
            with pytest.raises(drelvo.APICallError) as info:
                first_item(model, method, None)
            e = info.value
            assert e.status == 200 and not e.retryable
            assert "HTML page" in str(e) and "Please sign in to continue" in str(e), str(e)
            assert e.response_body == PORTAL.decode()
            assert len(server.received) == len(methods[:methods.index(method) + 1])


# ---------------------------------------------------------------------------
# A failure after the status was sent: a 2xx answer, or an event, that holds
# the service's error object in place of the result.

@dataclasses.dataclass
class LateError:
    value: dict
    message: str
    status: int
    code: str

    @property
    def retryable(self):
        return self.status in (408, 409, 429) or self.status >= 500


LATE_ERRORS = {
    # OpenRouter: {"error": {...}} with the HTTP status as its code.
    "OpenRouter": LateError({"error": {"code": 502, "message": "Provider returned error",
                                       "metadata": {"provider_name": "Together", "raw": "upstream connect error"}},
                             "user_id": "user_2x"}, "Provider returned error", 502, "502"),
    # vLLM: the event is the error object itself.
    "vLLM": LateError({"object": "error", "message": "This model's maximum context length is 4096 tokens.",
                       "type": "BadRequestError", "param": None, "code": 400},
                      "This model's maximum context length is 4096 tokens.", 400, "BadRequestError"),
}
LATE_FAMILIES = ["openai", "azure", "xai", "mistral"]


@pytest.mark.parametrize("family", LATE_FAMILIES)
def test_an_answer_that_is_an_error_without_words_says_what_the_service_said(family):
    family = FAMILIES[family]
    with family.stand_in() as server:
        server.queue(Reply(200, {"object": "error", "type": "BadRequestError", "code": 400}))
        with pytest.raises(drelvo.APICallError) as info:
            first_item(family.model(server), "generate_text")
    assert str(info.value) == ("API call error: HTTP 400: the service answered with an error in place of a "
                               "result: BadRequestError (code 400)")
STREAMED = {"openai", "azure"}  # the OpenAI stream reader


def late_fields(e):
    return json.loads(e.error_value)["ApiCall"]["message"], e.status, e.provider_code, e.retryable


@pytest.mark.parametrize("service", LATE_ERRORS)
@pytest.mark.parametrize("family", LATE_FAMILIES)
def test_an_error_after_the_status_is_the_services(family, service):
    late = LATE_ERRORS[service]
    want = (late.message, late.status, late.code, late.retryable)
    family = FAMILIES[family]
    with family.stand_in() as server:
        model = family.model(server)
        server.queue(Reply(200, late.value))
        with pytest.raises(drelvo.APICallError) as info:
            first_item(model, "generate_text")
        assert late_fields(info.value) == want
        assert json.loads(info.value.response_body) == late.value
        if family.name not in STREAMED:
            return

        # First event: no stream at all. Later: an Error part, then Finish "error".
        server.queue(Reply(events=[late.value]))
        with pytest.raises(drelvo.APICallError) as info:
            first_item(model, "stream_text")
        assert late_fields(info.value) == want
        text = {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "m",
                "choices": [{"index": 0, "delta": {"content": "Hel"}, "finish_reason": None}]}
        server.queue(Reply(events=[text, late.value]))
        parts = [json.loads(p) for p in model.stream_text('"hi"', NO_RETRY)]
        (error,) = [p["Error"]["error"]["ApiCall"] for p in parts if "Error" in p]
        assert (error["message"], error["status_code"], error["provider_code"]) == want[:3]
        assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"

        if "error" in late.value:
            # The openai package reads the same event as the service's error.
            import openai
            client = openai.OpenAI(api_key="k", base_url=server.base_url, max_retries=0)
            server.queue(Reply(events=[text, late.value]))
            with pytest.raises(openai.APIError) as sdk:
                list(client.chat.completions.create(model="m", messages=[{"role": "user", "content": "hi"}],
                                                    stream=True))
            assert (sdk.value.message, str(sdk.value.code)) == (late.message, late.code)
