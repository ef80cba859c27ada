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


@pytest.mark.parametrize("config", ["", "null", "[", '{"weights": "heavy"}'])
def test_router_unreadable_config(config):
    with pytest.raises(drelvo.JSONParseError, match="^JSON parse error: router config_json: "):
        drelvo.router([scripted()], config)


@pytest.mark.parametrize("config, scripts, chosen", [
    (None, [{}, {}], [0]),
    ("{}", [{}, {}], [0]),
    ('{"router": "weighted", "weights": [0.5, 2.0]}', [{}, {}], [1]),
    ('{"router": "Weighted", "weights": [0.5, 2.0]}', [{}, {}], [0]),
    ('{"router": "weighted"}', [{}, {}], [0]),  # equal weights: the first
    # fallback stays on for anything but exactly "none"
    (None, [FAILING, {}], [0, 1]),
    ('{"fallback": "None"}', [FAILING, {}], [0, 1]),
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


@pytest.mark.parametrize("config", ["", "null", '{"fail_mode": "sometimes"}'])
def test_moa_unreadable_config(config):
    with pytest.raises(drelvo.JSONParseError, match="^JSON parse error: moa config_json: "):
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
