"""router and moa: argument handling and the models they build."""

import inspect
import json
import pathlib
import threading

import pytest

import drelvo
import _drelvo_testing as t

FAILING = {"error": {"kind": "api_call", "message": "down", "status": 500}}
RECORDINGS = pathlib.Path(__file__).resolve().parents[2] / "examples" / "recordings.jsonl"


def scripted(**script):
    return t.scripted_model(json.dumps(script))


def reported_model_id(model):
    # The chunks carry the model's own id (the scripted answers name theirs
    # in their response, which the complete form prefers).
    return {json.loads(c)["model"] for c in model.stream_text_as_openai('"x"')}


def answered_by(models):
    """Index of each model that got a call."""
    return [i for i, m in enumerate(models) if t.script_calls(m)]


def test_signatures():
    for fn, params in [(drelvo.router, [("models", inspect.Parameter.empty), ("config_json", None)]),
                       (drelvo.moa, [("references", inspect.Parameter.empty),
                                     ("aggregator", inspect.Parameter.empty), ("config_json", None)])]:
        assert [(p.name, p.default) for p in inspect.signature(fn).parameters.values()] == params
        assert fn.__module__ == "drelvo" and fn.__self__ is drelvo


@pytest.mark.parametrize("args, message", [
    (("ab",), "router() argument 'models' must be a sequence of Model, not str"),
    ((5,), "router() argument 'models' must be a sequence of Model, not int"),
    (([None],), "router() argument 'models' must be a sequence of Model, but item 0 is None"),
    (([], 1), "router() argument 'config_json' must be str, not int"),
])
def test_router_argument_types(args, message):
    with pytest.raises(TypeError) as info:
        drelvo.router(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("config", [None, "not json"])
def test_router_needs_models_before_reading_its_config(config):
    with pytest.raises(drelvo.InvalidArgumentError) as info:
        drelvo.router([], config)
    assert str(info.value) == "invalid argument: router: models must be non-empty"


@pytest.mark.parametrize("config, error", [
    ("{", drelvo.JSONParseError),
    ("[", drelvo.JSONParseError),
    ('["weighted"]', drelvo.InvalidArgumentError),
    ('{"weights": "heavy"}', drelvo.InvalidArgumentError),
])
def test_router_unreadable_config(config, error):
    with pytest.raises(error, match="router config_json: "):
        drelvo.router([scripted()], config)


@pytest.mark.parametrize("config, scripts, chosen", [
    (None, [{}, {}], [0]),
    ("{}", [{}, {}], [0]),
    ('{"router": "weighted", "weights": [0.5, 2.0]}', [{}, {}], [1]),
    ('{"router": "weighted"}', [{}, {}], [0]),  # equal weights: the first
    (None, [FAILING, {}], [0, 1]),
    ('{"fallback": "on_error"}', [FAILING, {}], [0, 1]),
])
def test_router_routes_and_falls_back(config, scripts, chosen):
    children = [scripted(**s) for s in scripts]
    r = drelvo.router(children, config)
    assert json.loads(r.generate_text('"x"'))["text"] == "hello"
    assert answered_by(children) == chosen


def test_router_without_fallback_raises_the_childs_error():
    children = [scripted(**FAILING), scripted()]
    r = drelvo.router(children, '{"fallback": "none"}')
    with pytest.raises(drelvo.APICallError, match="HTTP 500"):
        r.generate_text('"x"')
    assert answered_by(children) == [0]


def test_router_whose_children_all_fail_keeps_every_error():
    children = [scripted(error={"kind": "api_call", "message": "down", "status": 500}),
                scripted(error={"kind": "api_call", "message": "busy", "status": 503, "retryable": True}),
                scripted(error={"kind": "timeout", "message": "total timeout"})]
    r = drelvo.router(children, '{"router": "weighted", "weights": [0, 1, 0]}')
    with pytest.raises(drelvo.APITimeoutError) as info:
        r.generate_text('"x"')
    # The last child tried decides the class; the earlier ones are named in
    # the order they were tried.
    assert str(info.value) == ("request timed out: total timeout (earlier router failures: "
                               "model 1: API call error: HTTP 503: busy; model 0: API call error: HTTP 500: down)")
    children.reverse()
    with pytest.raises(drelvo.APICallError) as info:
        drelvo.router(children).generate_text('"x"')
    assert (info.value.status, info.value.retryable) == (500, False)
    assert str(info.value).startswith("API call error: HTTP 500: down (earlier router failures: model 0: ")


@pytest.mark.parametrize("config, model_id", [
    (None, "router"),
    ('{"model_id": "front", "provider_name": "mine"}', "front"),
])
def test_router_identity(config, model_id):
    same = scripted()
    r = drelvo.router((same, same), config)
    assert reported_model_id(r) == {model_id}
    assert len(t.script_calls(same)) == 1


def test_router_streams_through_its_child():
    r = drelvo.router([scripted(parts=2)])
    assert [json.loads(i) for i in r.stream_text('"x"')][1] == {"TextDelta": {"id": "t", "delta": "1"}}


@pytest.mark.parametrize("args, message", [
    (("ab", None), "moa() argument 'references' must be a sequence of Model, not str"),
    (([], "x"), "moa() argument 'aggregator' must be Model, not str"),
    (([], None), "moa() argument 'aggregator' must be Model, not None"),
])
def test_moa_argument_types(args, message):
    with pytest.raises(TypeError) as info:
        drelvo.moa(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("config, error", [
    ("{", drelvo.JSONParseError),
    ("[]", drelvo.InvalidArgumentError),
    ('{"fail_mode": "sometimes"}', drelvo.InvalidArgumentError),
])
def test_moa_unreadable_config(config, error):
    with pytest.raises(error, match="moa config_json: "):
        drelvo.moa([], scripted(), config)


def test_moa_without_references_runs_the_aggregator_only():
    aggregator = scripted(text="final")
    m = drelvo.moa([], aggregator)
    assert json.loads(m.generate_text('"x"'))["text"] == "final"
    assert len(t.script_calls(aggregator)) == 1
    assert reported_model_id(m) == {"moa"}


def test_moa_runs_references_then_the_aggregator():
    refs = [scripted(text="one"), scripted(text="two")]
    aggregator = scripted(text="final")
    m = drelvo.moa(refs, aggregator, '{"model_id": "panel"}')
    assert json.loads(m.generate_text('"x"'))["text"] == "final"
    assert answered_by(refs) == [0, 1]
    assert reported_model_id(m) == {"panel"}
    last_message = json.loads(t.script_calls(aggregator)[0])["prompt"][-1]
    text = last_message["content"][0]["text"]
    assert "one" in text and "two" in text


def test_moa_streams_over_references_that_answer_without_io():
    # Replayed references end at once, so on a busy runtime the phase may
    # resume on another thread while its calls are still being started; run
    # under ASan this catches any state of the phase that the starting code
    # still reads.
    replay = drelvo.mock_replay(RECORDINGS.read_text())
    m = drelvo.moa([replay, replay, replay], replay)
    failures = []

    def stream_many():
        for _ in range(300):
            parts = [json.loads(p) for p in m.stream_text('"Say hello to drelvo in one short sentence."')]
            if (next(iter(parts[0])), next(iter(parts[-1]))) != ("StreamStart", "Finish") \
                    or parts[-1]["Finish"]["usage"]["input_tokens"]["total"] != 4 * 9:
                failures.append(parts)

    threads = [threading.Thread(target=stream_many) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_same_model_as_reference_and_aggregator():
    same = scripted()
    json.loads(drelvo.moa([same], same).generate_text('"x"'))
    assert len(t.script_calls(same)) == 2


def api_error(status, message, **more):
    return {"kind": "api_call", "status": status, "message": message, **more}


@pytest.mark.parametrize("errors, cls, attrs, text", [
    # The services agree: their status, code and the longest wait.
    ([api_error(429, "slow down", retryable=True, retry_ms=1000, provider_code="rate_limit"),
      api_error(429, "busy", retryable=True, retry_ms=3000, provider_code="rate_limit")],
     drelvo.APICallError, (429, 3000, True, "rate_limit"),
     "API call error: HTTP 429: moa: all reference models failed: reference 0: HTTP 429: slow down; "
     "reference 1: HTTP 429: busy"),
    ([api_error(429, "slow down", retryable=True), api_error(500, "down")],
     drelvo.APICallError, (None, None, False, None),
     "API call error: moa: all reference models failed: reference 0: HTTP 429: slow down; "
     "reference 1: HTTP 500: down"),
    ([api_error(429, "slow down", retryable=True), {"kind": "timeout", "message": "total timeout"}],
     drelvo.OtherError, (None, None, False, None),
     "moa: all reference models failed: reference 0: API call error: HTTP 429: slow down; "
     "reference 1: request timed out: total timeout"),
])
def test_moa_whose_references_all_fail_keeps_their_errors(errors, cls, attrs, text):
    aggregator = scripted()
    m = drelvo.moa([scripted(error=e) for e in errors], aggregator)
    with pytest.raises(cls) as info:
        m.generate_text('"x"')
    e = info.value
    assert str(e) == text
    assert (e.status, e.retry_ms, e.retryable, e.provider_code) == attrs
    assert t.script_calls(aggregator) == []
