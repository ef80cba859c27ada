"""The model factories and provider handles against a local fake OpenAI
service: what goes on the wire, what comes back, and how streams end."""

import inspect
import json
import sys

import pytest

import drelvo
from openai_stand_in import OpenAIStandIn, Reply


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


def chat_requests(service):
    return [r for r in service.received if r.path.split("?")[0].endswith("/chat/completions")]


@pytest.mark.parametrize("fn, params", [
    (drelvo.openai, ["api_key", "model_id", "base_url"]),
    (drelvo.deepseek, ["api_key", "model_id", "base_url"]),
    (drelvo.azure, ["api_key", "resource_name", "deployment", "api_version", "base_url"]),
    (drelvo.provider, ["name", "api_key", "model_id", "base_url", "config_json"]),
    (drelvo.create_provider, ["name", "api_key", "base_url", "config_json"]),
    (drelvo.init_logging, ["level"]),
    (drelvo.init_proxy, ["config"]),
    (drelvo.register_providers, ["config_json"]),
    (drelvo.get_model_specs, ["source_url"]),
])
def test_function_signatures(fn, params):
    sig = inspect.signature(fn).parameters.values()
    assert [p.name for p in sig] == params
    required = {"openai": 2, "deepseek": 2, "azure": 3, "provider": 3, "create_provider": 1, "init_logging": 1,
                "init_proxy": 1, "register_providers": 1, "get_model_specs": 0}[fn.__name__]
    assert [p.default for p in sig][required:] == [None] * (len(params) - required)
    assert all(p.default is inspect.Parameter.empty for p in list(sig)[:required])


def test_provider_handle_class():
    assert [n for n in vars(drelvo.ProviderHandle) if not n.startswith("__")] == ["list_models", "model"]
    with pytest.raises(TypeError, match="^No constructor defined for ProviderHandle$"):
        drelvo.ProviderHandle()


def test_generate_text_round_trip(service, monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "from-env")
    m = drelvo.openai(model_id="gpt-x", api_key="sk-1", base_url=service.base_url + "/")
    r = json.loads(m.generate_text('"Hi"', '{"temperature": 0.5}'))
    assert r["text"] == "Hello from the local stand-in! You said: Hi"
    (sent,) = chat_requests(service)
    assert sent.path == "/v1/chat/completions"
    assert sent.headers["authorization"] == "Bearer sk-1"
    assert sent.json() == {"model": "gpt-x", "messages": [{"role": "user", "content": "Hi"}], "temperature": 0.5}


def test_empty_key_is_sent_as_given(service, monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "from-env")
    monkeypatch.setenv("DEEPSEEK_API_KEY", "from-env")
    drelvo.openai("", "m", service.base_url).generate_text('"x"')
    drelvo.deepseek("", "m", service.base_url).generate_text('"x"')
    assert ["from-env" in r.headers.get("authorization", "") for r in chat_requests(service)] == [False, False]


def test_streams_of_the_service(service):
    m = drelvo.openai("k", "gpt-x", service.base_url)
    parts = [json.loads(i) for i in m.stream_text('"one two"')]
    text = "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
    assert text == "Hello from the local stand-in! You said: one two"
    assert "Finish" in parts[-1]
    chunks = [json.loads(c) for c in m.stream_text_as_openai('"x"')]
    assert chunks[-1]["choices"][0]["finish_reason"] == "stop" and "usage" in chunks[-1]
    assert chat_requests(service)[0].json()["stream"] is True


@pytest.mark.parametrize("reply, cls, attrs", [
    (Reply(status=400, body={"error": {"message": "bad model", "code": "model_not_found"}},
           headers={"x-request-id": "req-9"}),
     drelvo.APICallError, {"status": 400, "retryable": False, "request_id": "req-9"}),
    (Reply(status=429, body={"error": {"message": "slow down"}}, headers={"retry-after-ms": "250"}),
     drelvo.APICallError, {"status": 429, "retryable": True, "retry_ms": 250}),
])
@pytest.mark.parametrize("method", ["generate_text", "stream_text"])
def test_service_errors(service, reply, cls, attrs, method):
    service.queue(reply)
    m = drelvo.openai("k", "gpt-x", service.base_url)
    with pytest.raises(cls) as info:
        out = getattr(m, method)('"x"', '{"max_retries": 0}')
        next(out)
    for name, value in attrs.items():
        assert getattr(info.value, name) == value
    assert json.loads(info.value.response_body)["error"]["message"] == reply.body["error"]["message"]


def test_dropping_a_stream_closes_the_connection(service):
    tick = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "m",
            "choices": [{"index": 0, "delta": {"content": "tick"}, "finish_reason": None}]}
    service.queue(Reply(events=[tick], delay=0.05, forever=True))
    it = drelvo.openai("k", "m", service.base_url).stream_text('"x"')
    assert "StreamStart" in next(it)
    assert not service.stream_dropped.is_set()
    del it
    assert service.stream_dropped.wait(5)


@pytest.mark.parametrize("api_version, expected", [(None, "2024-10-21"), ("", "2024-10-21"), ("2025-01-01", "2025-01-01")])
def test_azure(service, api_version, expected):
    m = drelvo.azure("az-key", "", "my deployment", api_version, service.base_url)
    assert json.loads(m.generate_text('"x"'))["text"].startswith("Hello")
    (sent,) = chat_requests(service)
    assert sent.path == f"/v1/deployments/my%20deployment/chat/completions?api-version={expected}"
    assert sent.headers["api-key"] == "az-key"


def test_azure_needs_a_resource_or_a_base_url():
    assert isinstance(drelvo.azure("k", "myres", "dep"), drelvo.Model)
    with pytest.raises(drelvo.InvalidArgumentError) as info:
        drelvo.azure("k", "", "dep")
    assert str(info.value) == (
        "invalid argument: Azure OpenAI requires either `resource_name` or `base_url` to be set.")


@pytest.mark.parametrize("call, cls, message", [
    (lambda: drelvo.provider("no-such", "k", "m"), drelvo.NoSuchProviderError, "No such provider: no-such"),
    (lambda: drelvo.provider("DeepSeek", "k", "m"), drelvo.NoSuchProviderError, "No such provider: DeepSeek"),
    (lambda: drelvo.create_provider("no-such"), drelvo.NoSuchProviderError, "No such provider: no-such"),
    (lambda: drelvo.provider("cloudflare", "k", "m"), drelvo.InvalidArgumentError,
     "invalid argument: provider 'cloudflare' has a templated base_url"),
    (lambda: drelvo.provider("deepseek", None, "m"), drelvo.InvalidArgumentError,
     "invalid argument: No API key found for DeepSeek. Please provide it via the `api_key` parameter or set the "
     "`DEEPSEEK_API_KEY` environment variable."),
    (lambda: drelvo.create_provider("deepseek"), drelvo.InvalidArgumentError, "invalid argument: No API key found"),
    (lambda: drelvo.provider("deepseek", "k", "m", config_json="NULL"), drelvo.JSONParseError,
     "JSON parse error: invalid config: "),
    (lambda: drelvo.create_provider("deepseek", "k", config_json='{"max_retries": -1}'), drelvo.InvalidArgumentError,
     "invalid argument: invalid config: member `max_retries`: "),
    (lambda: drelvo.provider("deepseek", "k", None), TypeError, "argument 'model_id' must be str, not None"),
    (lambda: drelvo.openai(None, "m"), TypeError, "argument 'api_key' must be str, not None"),
    (lambda: drelvo.provider("deepseek", model_id="m"), TypeError, "missing required argument 'api_key'"),
    # A base URL that no request could be sent to is refused at once.
    (lambda: drelvo.openai("k", "m", "localhost:8080/v1"), drelvo.InvalidArgumentError,
     'invalid argument: invalid base_url: "localhost:8080/v1" is not an http or https URL'),
    (lambda: drelvo.deepseek("k", "m", "ftp://files.example/v1"), drelvo.InvalidArgumentError,
     'invalid base_url: "ftp://files.example/v1" is not an http or https URL'),
    (lambda: drelvo.provider("deepseek", "k", "m", "not a url"), drelvo.InvalidArgumentError,
     'invalid base_url: "not a url" holds a space (U+0020)'),
    (lambda: drelvo.provider("groq", "k", "m", config_json='{"base_url": "api.groq.com/v1"}'),
     drelvo.InvalidArgumentError, 'invalid base_url: "api.groq.com/v1" is not an http or https URL'),
    (lambda: drelvo.create_provider("deepseek", "k", "https://api deepseek.com/v1"), drelvo.InvalidArgumentError,
     'invalid base_url: "https://api deepseek.com/v1" holds a space (U+0020)'),
    (lambda: drelvo.azure("k", "", "dep", None, "res.openai.azure.com/openai"), drelvo.InvalidArgumentError,
     'invalid base_url: "res.openai.azure.com/openai" is not an http or https URL'),
    # curl folds these path segments: the key would go to /openai/chat/completions.
    (lambda: drelvo.azure("k", "myres", "."), drelvo.InvalidArgumentError,
     'invalid argument: Azure OpenAI deployment "." is not valid: "." and ".." are no deployment names'),
    (lambda: drelvo.azure("k", "myres", ".."), drelvo.InvalidArgumentError, 'Azure OpenAI deployment ".." is not valid'),
    # Services with no host of their own need one, as templated ones do.
    *[(lambda name=name: drelvo.provider(name, "k", "m"), drelvo.InvalidArgumentError,
       f"invalid argument: provider '{name}' has a templated base_url") for name in ("databricks", "gdc", "hosted_vllm")],
])
def test_factory_errors(monkeypatch, call, cls, message):
    monkeypatch.delenv("DEEPSEEK_API_KEY", raising=False)
    with pytest.raises(cls) as info:
        call()
    assert message in str(info.value)


@pytest.mark.parametrize("config", [None, "", "  ", " null\n"])
def test_provider_base_url_and_empty_config(service, config):
    # The templated entry works once a base URL is given.
    m = drelvo.provider("cloudflare", "cf-key", "llama", service.base_url, config)
    m.generate_text('"x"')
    (sent,) = chat_requests(service)
    assert (sent.path, sent.headers["authorization"]) == ("/v1/chat/completions", "Bearer cf-key")


def test_provider_base_url_argument_wins_over_config(service):
    config = json.dumps({"base_url": "http://127.0.0.1:9/v1", "headers": {"x-team": "blue"}})
    drelvo.provider("deepseek", "k", "m", base_url=service.base_url, config_json=config).generate_text('"x"')
    assert chat_requests(service)[0].headers["x-team"] == "blue"


# The service's overrides and then the call's patch the body as JSON Merge
# Patches: a null removes a member at any depth, also one the service's
# overrides did not name, and merges into a member the body lacks as into {}.
def test_body_overrides_of_service_and_call_patch_the_body(service):
    config = json.dumps({"body_overrides": {"zz": {"a": 1, "b": 2}, "user": "u"}})
    model = drelvo.provider("deepseek", "k", "m", base_url=service.base_url, config_json=config)
    model.generate_text('"x"', json.dumps({"temperature": 0.5, "body_overrides": {
        "temperature": None, "zz": {"a": None}, "yy": {"c": None, "d": {"e": None}}}}))
    sent = chat_requests(service)[0].json()
    assert "temperature" not in sent
    assert (sent["zz"], sent["yy"], sent["user"]) == ({"b": 2}, {"d": {}}, "u")


def test_provider_handle(service, monkeypatch):
    monkeypatch.setenv("DEEPSEEK_API_KEY", "env-key")
    handle = drelvo.create_provider("deepseek", base_url=service.base_url + "/")
    monkeypatch.setenv("DEEPSEEK_API_KEY", "changed")
    assert json.loads(handle.list_models()) == [
        {"id": "gpt-4o-mini", "owned_by": "system", "created": 1721172741}, {"id": "stand-in-echo"}]
    model = handle.model("any-id-at-all")
    model.generate_text('"x"')
    listing, chat = service.received
    assert (listing.method, listing.path) == ("GET", "/v1/models")
    assert listing.headers["authorization"] == chat.headers["authorization"] == "Bearer env-key"
    assert chat.json()["model"] == "any-id-at-all"


def test_list_models_errors(service):
    service.queue(Reply(body={"object": "list", "data": []}))
    handle = drelvo.create_provider("deepseek", "k", service.base_url, '{"max_retries": 0}')
    assert handle.list_models() == "[]"
    service.queue(Reply(status=401, body={"error": {"message": "bad key"}}))
    with pytest.raises(drelvo.APICallError) as info:
        handle.list_models()
    assert info.value.status == 401


def test_register_providers(service):
    entry = {"name": "my-gateway", "base_url": service.base_url, "api_key": "gw-key"}
    assert drelvo.register_providers(json.dumps({"providers": [entry]})) is None
    drelvo.provider("my-gateway", None, "m").generate_text('"x"')
    assert chat_requests(service)[0].headers["authorization"] == "Bearer gw-key"

    # The first entry is registered, the second fails, the third is not looked at.
    entries = [{"name": "first-ok", "base_url": service.base_url},
               {"name": "second-bad", "base_url": " "},
               {"name": "third", "base_url": service.base_url}]
    with pytest.raises(drelvo.InvalidArgumentError, match="external provider 'second-bad' missing `base_url`"):
        drelvo.register_providers(json.dumps({"providers": entries}))
    assert isinstance(drelvo.provider("first-ok", "k", "m"), drelvo.Model)
    with pytest.raises(drelvo.NoSuchProviderError):
        drelvo.provider("third", "k", "m")

    assert drelvo.register_providers('{"providers": []}') is None
    with pytest.raises(drelvo.JSONParseError, match="failed to parse external providers config: "):
        drelvo.register_providers("")


def test_registered_entry_replaces_a_builtin(service):
    drelvo.register_providers(json.dumps({"providers": [
        {"name": "deepseek", "base_url": service.base_url, "api_key": "mine"}]}))
    try:
        drelvo.provider("deepseek", None, "m").generate_text('"x"')
        assert chat_requests(service)[0].headers["authorization"] == "Bearer mine"
    finally:
        # Put the real entry's address back for the other tests of this process.
        drelvo.register_providers(json.dumps({"providers": [
            {"name": "deepseek", "display": "DeepSeek", "base_url": "https://api.deepseek.com/v1",
             "env_var": "DEEPSEEK_API_KEY"}]}))


CATALOGUE = {"providers": {"acme": {"models": [{"id": "acme-1", "display_name": "Acme One",
                                                "limit": {"context": 8192}}]}}}


@pytest.mark.parametrize("status, body, cls, attrs, message", [
    (404, "gone", drelvo.APICallError, {"status": 404, "retryable": False, "response_body": "gone"},
     "get_model_specs: fetch http://"),
    (503, "", drelvo.APICallError, {"status": 503, "retryable": True, "response_body": None}, "get_model_specs: fetch"),
    (429, "later", drelvo.APICallError, {"status": 429, "retryable": True}, "get_model_specs: fetch"),
    (200, "[]", drelvo.JSONParseError, {}, "get_model_specs: the catalogue has no `providers` object"),
    (200, "not json", drelvo.JSONParseError, {}, "get_model_specs: invalid source JSON: "),
])
def test_model_specs_failures(httpserver, status, body, cls, attrs, message):
    httpserver.expect_request("/dist/all.json").respond_with_data(body, status=status)
    with pytest.raises(cls) as info:
        drelvo.get_model_specs(httpserver.url_for("/dist/all.json"))
    assert message in str(info.value)
    for name, value in attrs.items():
        assert getattr(info.value, name) == value


def test_model_specs(httpserver):
    httpserver.expect_request("/dist/all.json").respond_with_json(CATALOGUE)
    out = json.loads(drelvo.get_model_specs(source_url=httpserver.url_for("/dist/all.json")))
    assert list(out) == ["updated_at", "specs"]
    assert "acme-1" in json.dumps(out["specs"])
    with pytest.raises(drelvo.APICallError) as info:
        drelvo.get_model_specs("http://127.0.0.1:9/all.json")
    assert str(info.value).startswith("API call error: get_model_specs: fetch http://127.0.0.1:9/all.json: ")
    assert (info.value.status, info.value.retryable) == (None, True)


# A refusal as the service answers it, blocking and streamed (checked below
# against the official models, so the fixtures keep the service's shapes).
REFUSAL = "I'm sorry, I can't assist with that request."
REFUSAL_USAGE = {"prompt_tokens": 17, "completion_tokens": 10, "total_tokens": 27,
                 "prompt_tokens_details": {"cached_tokens": 0, "audio_tokens": 0},
                 "completion_tokens_details": {"reasoning_tokens": 0, "audio_tokens": 0,
                                               "accepted_prediction_tokens": 0, "rejected_prediction_tokens": 0}}
REFUSAL_COMPLETION = {
    "id": "chatcmpl-refusal", "object": "chat.completion", "created": 1728933516, "model": "gpt-4o-2024-08-06",
    "choices": [{"index": 0, "message": {"role": "assistant", "content": None, "refusal": REFUSAL, "annotations": []},
                 "logprobs": None, "finish_reason": "stop"}],
    "usage": REFUSAL_USAGE, "service_tier": "default", "system_fingerprint": "fp_test",
}


def refusal_chunk(delta, finish_reason=None, usage=None):
    return {"id": "chatcmpl-refusal", "object": "chat.completion.chunk", "created": 1728933516,
            "model": "gpt-4o-2024-08-06", "service_tier": "default", "system_fingerprint": "fp_test",
            "choices": [] if usage else [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish_reason}],
            "usage": usage}


REFUSAL_PIECES = ["I'm", " sorry", ",", " I", " can't", " assist", " with", " that", " request", "."]
REFUSAL_EVENTS = ([refusal_chunk({"role": "assistant", "content": None, "refusal": ""})]
                  + [refusal_chunk({"refusal": piece}) for piece in REFUSAL_PIECES]
                  + [refusal_chunk({}, "stop"), refusal_chunk(None, usage=REFUSAL_USAGE)])
MARK = {"openai": {"refusal": True}}


def test_refusal_fixtures_have_the_service_shapes():
    from openai.types.chat import ChatCompletion, ChatCompletionChunk
    assert ChatCompletion.model_validate(REFUSAL_COMPLETION).choices[0].message.refusal == REFUSAL
    chunks = [ChatCompletionChunk.model_validate(e) for e in REFUSAL_EVENTS]
    assert "".join(c.choices[0].delta.refusal for c in chunks if c.choices and c.choices[0].delta.refusal) == REFUSAL


def test_a_refusal_is_the_answer_text_marked_as_a_refusal(service):
    from openai.types.chat import ChatCompletion
    m = drelvo.openai("k", "gpt-4o", service.base_url)
    service.queue(Reply(body=REFUSAL_COMPLETION))
    r = json.loads(m.generate_text('"x"'))
    assert r["text"] == REFUSAL
    assert r["raw"]["content"] == [{"Text": {"text": REFUSAL, "provider_metadata": MARK}}]

    service.queue(Reply(body=REFUSAL_COMPLETION))
    with pytest.raises(drelvo.JSONParseError) as info:
        m.generate_object('"x"')
    assert str(info.value) == f"JSON parse error: generateObject: model refused: {REFUSAL}"

    service.queue(Reply(body=REFUSAL_COMPLETION))
    message = ChatCompletion.model_validate_json(m.generate_text_as_openai('"x"')).choices[0].message
    assert (message.content, message.refusal) == (None, REFUSAL)


def test_a_streamed_refusal_is_streamed_as_marked_text(service):
    from openai.types.chat import ChatCompletionChunk
    m = drelvo.openai("k", "gpt-4o", service.base_url)
    service.queue(Reply(events=REFUSAL_EVENTS))
    parts = [json.loads(i) for i in m.stream_text('"x"')]
    deltas = [p["TextDelta"] for p in parts if "TextDelta" in p]
    assert "".join(d["delta"] for d in deltas) == REFUSAL
    assert all(d["provider_metadata"] == MARK for d in deltas)
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "stop"

    service.queue(Reply(events=REFUSAL_EVENTS))
    assert json.loads(m.consume_stream_text('"x"'))["text"] == REFUSAL

    service.queue(Reply(events=REFUSAL_EVENTS))
    chunks = [ChatCompletionChunk.model_validate_json(c) for c in m.stream_text_as_openai('"x"')]
    assert "".join(c.choices[0].delta.refusal or "" for c in chunks) == REFUSAL
    assert "".join(c.choices[0].delta.content or "" for c in chunks) == ""
    assert chunks[-1].choices[0].finish_reason == "stop"
