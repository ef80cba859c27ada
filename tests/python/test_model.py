"""Model: shape, argument reading, blocking generation methods and their errors,
driven by the scripted model of the test module."""

import inspect
import json
import os
import subprocess
import sys
import threading
import time

import pytest

import drelvo
import _drelvo_testing as t
from openai_stand_in import OpenAIStandIn
from user_words import assert_in_users_words

BLOCKING = ["generate_text", "generate_object", "consume_stream_text", "generate_text_as_openai"]
STREAMING = ["stream_text", "stream_text_as_openai"]


def scripted(**script):
    return t.scripted_model(json.dumps(script))


def call_options(model):
    return [json.loads(c) for c in t.script_calls(model)]


def test_class_shape_and_method_table():
    assert (drelvo.Model.__module__, drelvo.Model.__name__) == ("drelvo", "Model")
    methods = [n for n in vars(drelvo.Model) if not n.startswith("__")]
    assert methods == ["trace", "trace_audited", "trace_aggregate", "trace_session_chain", "trace_export_jsonl",
                       "trace_clear", "generate_text", "generate_object", "consume_stream_text", "stream_text",
                       "generate_text_as_openai", "stream_text_as_openai"]
    with pytest.raises(TypeError, match=r"^No constructor defined for Model$"):
        drelvo.Model()
    with pytest.raises(TypeError, match=r"^No constructor defined for StreamIterator$"):
        drelvo.StreamIterator()
    with pytest.raises(TypeError):
        type("Sub", (drelvo.Model,), {})


@pytest.mark.parametrize("name", BLOCKING + STREAMING)
def test_method_signatures(name):
    method = getattr(scripted(), name)
    params = inspect.signature(method).parameters.values()
    assert [(p.name, p.default) for p in params] == [("prompt_json", inspect.Parameter.empty), ("opts_json", None)]
    assert all(p.kind == inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params)
    assert getattr(drelvo.Model, name).__text_signature__ == "($self, prompt_json, opts_json=None)"


def test_generate_text_result():
    m = scripted(text="Hi there", reasoning="thought")
    r = json.loads(m.generate_text('"hello"'))
    assert len(r) == 15
    assert r["text"] == "Hi there" and r["reasoning_text"] == "thought"
    assert r["finish_reason"] == {"unified": "stop", "raw": "stop"}
    assert r["raw"]["response"]["id"] == "resp-1"


@pytest.mark.parametrize("method", BLOCKING + STREAMING)
def test_prompt_and_options_reach_the_model(method):
    m = scripted(text="[]")

    def run(*args, **kwargs):
        out = getattr(m, method)(*args, **kwargs)
        if method in STREAMING:
            list(out)

    # The bare prompt and its {"prompt": ...} form are the same prompt, and
    # every text that stands for no options gives the default options.
    run('"hello"')
    run(prompt_json='{"prompt": "hello"}', opts_json=None)
    run('"hello"', "null")
    run('"hello"', " \n null \t")
    run('"hello"', "")
    calls = call_options(m)
    assert len(calls) == 5 and all(c == calls[0] for c in calls)
    assert calls[0]["prompt"] == [{"role": "user", "content": [{"type": "text", "text": "hello"}],
                                   "provider_options": None}]
    run('[{"role": "system", "content": "be brief"}, {"role": "user", "content": "hi"}]',
        '{"temperature": 0.25, "max_output_tokens": 7}')
    last = call_options(m)[-1]
    assert [msg["role"] for msg in last["prompt"]] == ["system", "user"]
    assert (last["temperature"], last["max_output_tokens"]) == (0.25, 7)


@pytest.mark.parametrize("method", BLOCKING + STREAMING)
@pytest.mark.parametrize("args, kwargs, error, message", [
    ((), {}, TypeError, "missing required argument 'prompt_json'"),
    ((1,), {}, TypeError, "argument 'prompt_json' must be str, not int"),
    (('"x"', 1), {}, TypeError, "argument 'opts_json' must be str, not int"),
    (('"x"',), {"opts": "{}"}, TypeError, "unexpected keyword argument 'opts'"),
    (("not json",), {}, drelvo.JSONParseError, "^JSON parse error: invalid prompt JSON: "),
    (("",), {}, drelvo.JSONParseError, "^JSON parse error: invalid prompt JSON: "),
    (('{"prompt": "x", "other": 1}',), {}, drelvo.JSONParseError, "^JSON parse error: invalid prompt: "),
    (("42",), {}, drelvo.JSONParseError, "^JSON parse error: invalid prompt: "),
    (('"x"', "NULL"), {}, drelvo.JSONParseError, "^JSON parse error: invalid options JSON: "),
    (('"a\ud83d"',), {}, drelvo.InvalidArgumentError,
     r"^invalid argument: \w+\(\) argument 'prompt_json' holds an unpaired surrogate `\\ud83d` at index 2; "),
    (('"x"', '{"instructions": "\udfff"}'), {}, drelvo.InvalidArgumentError,
     r"^invalid argument: \w+\(\) argument 'opts_json' holds an unpaired surrogate `\\udfff` at index 18; "),
    (('"x"', '{"temperature": "hot"}'), {}, drelvo.JSONParseError, "^JSON parse error: invalid options JSON: "),
    # A bad prompt is reported before bad options.
    (("[1]", "NULL"), {}, drelvo.JSONParseError, "^JSON parse error: invalid prompt: "),
])
def test_argument_errors_start_no_call(method, args, kwargs, error, message):
    m = scripted()
    with pytest.raises(error, match=message) as info:
        getattr(m, method)(*args, **kwargs)
    assert_in_users_words(str(info.value))
    assert t.script_calls(m) == []


# What a user gets wrong in a prompt or options, and the whole message: the
# message (by index) and member at fault, what was found, what is allowed.
@pytest.mark.parametrize("prompt, opts, message", [
    ('[{"role": "user", "content": "a"}, {"role": "bot", "content": "b"}]', None,
     "invalid prompt: message 1, member `role`: unknown value `bot`, "
     "expected one of `system`, `user`, `assistant`, `tool`"),
    ('[{"role": "user"}]', None, "invalid prompt: message 0: missing field `content`"),
    ('{"prompt": [{"role": "user", "content": [{"type": "txt", "text": "a"}]}]}', None,
     "invalid prompt: message 0, member `content[0].type`: unknown value `txt`, expected one of `text`, `image`, "
     "`file`, `file_base64`, `file_url`, `file_reference`, `reasoning`, `tool_call`, `tool_result`"),
    ("42", None, "invalid prompt: invalid type: integer `42`, expected a string or a list of messages"),
    ('[{"role": "user", "content": 7}]', None,
     "invalid prompt: message 0, member `content`: invalid type: integer `7`, "
     "expected a string or a list of content parts"),
    # json.dumps of a str holding half a surrogate pair
    (json.dumps("a\ud83d"), None,
     "invalid prompt JSON: unpaired surrogate `\\ud83d` in string: a high surrogate must be followed by an escaped "
     "low one at line 1 column 9"),
    ('"x"', '{"seed": 99999999999999999999999}',
     "invalid options JSON: member `seed`: integer `99999999999999999999999` is out of range, "
     "expected an integer from 0 to 18446744073709551615 at line 1 column 32"),
    ('"x"', '{"max_output_tokens": -1}',
     "invalid options JSON: member `max_output_tokens`: invalid value: integer `-1`, "
     "expected an integer from 0 to 4294967295 at line 1 column 24"),
    ('"x"', '{"temperature": "hot"}',
     'invalid options JSON: member `temperature`: invalid type: string "hot", expected a number at line 1 column 21'),
    ('"x"', '{"response_format": "Json"}',
     'invalid options JSON: member `response_format`: invalid type: string "Json", '
     'expected {"Json": {"schema": ...}} (or "Text") at line 1 column 26'),
    ('"x"', '{"response_format": {"Json": 5}}',
     'invalid options JSON: member `response_format`: invalid type: integer `5`, '
     'expected {"Json": {"schema": ..., "name": ..., "description": ...}} at line 1 column 30'),
    ('"x"', '{"timeout": [5000]}',
     "invalid options JSON: member `timeout`: invalid type: an array, expected an object with members "
     "`total_ms`, `first_chunk_ms`, `chunk_ms` at line 1 column 13"),
    ('"x"', json.dumps([None] * 20),
     "invalid options JSON: invalid type: an array, expected an object with members `max_output_tokens`, "
     "`temperature`, `stop_sequences`, `top_p`, `top_k`, `presence_penalty`, `frequency_penalty`, "
     "`response_format`, `seed`, `tools`, `tool_choice`, `headers`, `provider_options`, `reasoning`, "
     "`instructions`, `body_overrides`, `max_retries`, `timeout`, `session_id`, `include_raw_chunks` "
     "at line 1 column 1"),
    ('"x"', '{"tools": {"type": "function"}}',
     "invalid options JSON: member `tools`: invalid type: an object, expected an array at line 1 column 11"),
    ('["hi"]', None,
     'invalid prompt: message 0: invalid type: string "hi", '
     'expected a message object such as {"role": "user", "content": "Hi"}'),
    ("Hello", None,
     'invalid prompt JSON: expected value at line 1 column 1; the prompt is JSON text: '
     'pass a plain string as json.dumps("Hello")'),
    ('"x"', '{"tools": [{"type": "function", "name": "f", "input_schema": {}}, {"type": "fn"}]}',
     "invalid options JSON: member `tools[1].type`: unknown value `fn`, expected `function` or `provider` "
     "at line 1 column 79"),
    ('"x"', '{"tool_choice": 3}',
     "invalid options JSON: member `tool_choice`: invalid type: integer `3`, expected `auto`, `none`, `required` "
     "or {\"type\": \"tool\", \"toolName\": ...} at line 1 column 17"),
])
def test_reading_errors_name_the_place(prompt, opts, message):
    with pytest.raises(drelvo.JSONParseError) as info:
        scripted().generate_text(prompt, opts)
    assert str(info.value) == "JSON parse error: " + message
    assert_in_users_words(message)


IGNORED = "unknown member, ignored"
NO_TOOLS = "no tools were given, so the tool choice is not sent"

# Options that hold what nothing reads: each such member, at any depth, is
# named with the member meant when one is close; a tool choice without tools
# is named too. Options that hold neither leave the warnings empty.
OPTION_WARNINGS = [
    ({"timeout": {"total": 5000}}, [("timeout.total", IGNORED + "; did you mean `total_ms`?")]),
    ({"temprature": 0.5, "maxOutputTokens": 9, "zzz": {"temprature": 1}},
     [("temprature", IGNORED + "; did you mean `temperature`?"),
      ("maxOutputTokens", IGNORED + "; did you mean `max_output_tokens`?"), ("zzz", IGNORED)]),
    ({"tools": [{"type": "function", "name": "f", "input_schema": {"zz": 1}, "strct": True}],
      "tool_choice": {"type": "tool", "toolName": "f", "tool_name": "f"}},
     [("tools[0].strct", IGNORED + "; did you mean `strict`?"),
      ("tool_choice.tool_name", IGNORED + "; did you mean `toolName`?")]),
    ({"response_format": {"Json": {"nmae": "city", "schema": {"type": "object"}}}},
     [("response_format.Json.nmae", IGNORED + "; did you mean `name`?")]),
    ({"tool_choice": "required"}, [("tool_choice", NO_TOOLS)]),
    ({"tools": [], "tool_choice": "none"}, [("tool_choice", NO_TOOLS)]),
    ({"temperature": 0.5, "provider_options": {"openai": {"zz": 1}}, "body_overrides": {"zz": 1},
      "response_format": {"Json": {"schema": {"zz": 1}}}}, []),
]


def warned(warnings):
    return [(w["Unsupported"]["feature"], w["Unsupported"]["details"]) for w in warnings if "Unsupported" in w]


@pytest.mark.parametrize("opts, expected", OPTION_WARNINGS)
def test_option_members_nothing_reads_are_warned_about(opts, expected):
    m = scripted(text="{}")
    assert warned(json.loads(m.generate_text('"x"', json.dumps(opts)))["warnings"]) == expected
    assert warned(json.loads(m.generate_object('"x"', json.dumps(opts)))["warnings"]) == expected
    assert len(t.script_calls(m)) == 2


@pytest.mark.parametrize("opts, expected", OPTION_WARNINGS)
def test_streamed_option_members_nothing_reads_are_warned_about(opts, expected):
    with OpenAIStandIn() as service:
        m = drelvo.openai("k", "gpt-4o-mini", service.base_url)
        parts = [json.loads(p) for p in m.stream_text('"x"', json.dumps(opts))]
        assert warned(parts[0]["StreamStart"]["warnings"]) == expected
        assert warned(json.loads(m.consume_stream_text('"x"', json.dumps(opts)))["warnings"]) == expected


# Members of a message that the prompt reader skips, at any depth, are named
# like option members; those of the openai SDK's messages say where this
# prompt takes what they hold. Array forms of messages stay readable.
PROMPT_WARNINGS = [
    ([{"role": "user", "content": "Hi", "name": "ann"}], [("prompt[0].name", IGNORED)]),
    ([{"role": "user", "contnet": "x", "content": [{"type": "text", "text": "Hi", "cache": 1}]}],
     [("prompt[0].contnet", IGNORED + "; did you mean `content`?"), ("prompt[0].content[0].cache", IGNORED)]),
    ([{"role": "assistant", "content": "", "tool_calls": []}, ["tool", []]],
     [("prompt[0].tool_calls", IGNORED + "; write each call as a `tool_call` part of `content`: "
       '{"type": "tool_call", "tool_call_id": "call_1", "tool_name": "get_weather", "input": {"city": "Paris"}}')]),
    ({"prompt": [{"role": "tool", "tool_call_id": "c", "content": []}]},
     [("prompt[0].tool_call_id", IGNORED + "; a `tool` message names the call in each `tool_result` part of "
       '`content`: {"type": "tool_result", "tool_call_id": "call_1", "tool_name": "get_weather", "result": "21C"}')]),
    ([["user", "Hi"]], []),  # a message as an array of role and content
]


@pytest.mark.parametrize("prompt, expected", PROMPT_WARNINGS)
def test_prompt_members_nothing_reads_are_warned_about_in_every_result(prompt, expected):
    text, opts = json.dumps(prompt), '{"temprature": 1}'
    expected = expected + [("temprature", IGNORED + "; did you mean `temperature`?")]
    m = scripted(text="{}")
    for method in ("generate_text", "generate_object"):
        assert warned(json.loads(getattr(m, method)(text, opts))["warnings"]) == expected, method
    with OpenAIStandIn() as service:
        m = drelvo.openai("k", "gpt-4o-mini", service.base_url)
        parts = [json.loads(p) for p in m.stream_text(text, opts)]
        assert warned(parts[0]["StreamStart"]["warnings"]) == expected
        assert warned(json.loads(m.consume_stream_text(text, opts))["warnings"]) == expected


def test_classes_live_in_drelvo_and_models_show_their_names():
    classes = [getattr(drelvo, n) for n in drelvo.__all__ if isinstance(getattr(drelvo, n), type)]
    assert {c.__module__ for c in classes} == {"drelvo"}
    key = "sk-do-not-show"
    shown = [
        (drelvo.openai(key, "gpt-4o-mini"), "<drelvo.Model provider='openai' model_id='gpt-4o-mini'>"),
        (drelvo.anthropic(key, "claude-x").trace(), "<drelvo.Model provider='anthropic.messages' model_id='claude-x'>"),
        (drelvo.router([drelvo.openai(key, "a")], '{"model_id": "front"}'),
         "<drelvo.Model provider='router' model_id='front'>"),
        (drelvo.openai_embedding(key, "text-embedding-3-small"),
         "<drelvo.EmbeddingModel provider='openai' model_id='text-embedding-3-small'>"),
        (drelvo.openai_files(key), "<drelvo.Files provider='openai.files'>"),
    ]
    for obj, text in shown:
        assert repr(obj) == text and key not in repr(obj)


def test_method_of_another_class():
    with pytest.raises(TypeError, match="Model.*Probe"):
        drelvo.Model.generate_text(t.make_probe("p"), '"x"')


# error description, exception class, (status, retry_ms, retryable, provider_code, response_body, request_id), str()
ERRORS = [
    ({"kind": "api_call", "message": "slow down", "status": 429, "retry_ms": 1500, "retryable": True,
      "provider_code": "rate_limit", "response_body": "{}", "request_id": "req-1"},
     drelvo.APICallError, (429, 1500, True, "rate_limit", "{}", "req-1"), "API call error: HTTP 429: slow down"),
    ({"kind": "token_expired", "message": "old"}, drelvo.TokenExpiredError,
     (401, None, False, None, None, None), "token expired: old"),
    ({"kind": "timeout", "message": "60 s"}, drelvo.APITimeoutError,
     (None, None, False, None, None, None), "request timed out: 60 s"),
    ({"kind": "aborted"}, drelvo.RequestAbortedError, (None, None, False, None, None, None), "request aborted"),
    ({"kind": "invalid_prompt", "message": "empty"}, drelvo.InvalidPromptError,
     (None, None, False, None, None, None), "invalid prompt: empty"),
]


@pytest.mark.parametrize("method", BLOCKING)
@pytest.mark.parametrize("description, cls, attrs, text", ERRORS)
def test_model_errors_raise_their_class(method, description, cls, attrs, text):
    m = scripted(error=description)
    with pytest.raises(cls) as info:
        getattr(m, method)('"x"')
    e = info.value
    assert str(e) == text
    assert (e.status, e.retry_ms, e.retryable, e.provider_code, e.response_body, e.request_id) == attrs


@pytest.mark.parametrize("answer, expected", [
    ('{"values": [1, 2', {"values": [1, 2]}),
    ("[1, 2, 3]", [1, 2, 3]),
    ('"text"', "text"),
    ('```json\n{"city": "Paris"}\n```', {"city": "Paris"}),
    ('Here is the JSON:\n```\n{"city": "Paris"}\n```', {"city": "Paris"}),
])
def test_generate_object_repairs_the_answer(answer, expected):
    r = json.loads(scripted(text=answer).generate_object('"x"'))
    assert r["object"] == expected
    assert list(r) == ["object", "finish_reason", "raw_finish_reason", "usage", "warnings", "reasoning",
                       "provider_metadata", "response", "raw"]
    assert r["reasoning"] is None
    assert r["provider_metadata"] == {"scripted": {"call": 1}}
    assert r["response"] == {"id": "resp-1", "timestamp": "2024-05-06T07:08:09Z", "model_id": "scripted-1"}
    assert len(r["raw"]) == 15 and r["raw"]["text"] == answer
    assert r["raw"]["raw"]["response"]["id"] == "resp-1"


@pytest.mark.parametrize("answer, column", [
    ('{"a": NaN}', 7),
    ('{"a": True}', 7),
    ("[1, NaN]", 5),
    ('{"a": 1, "b": \'x\'', 15),  # cut off as well: still not read as {"a": 1}
    ('{"a": [{"b": None}]}\nDone.', 14),
])
def test_generate_object_refuses_a_value_it_cannot_read(answer, column):
    with pytest.raises(drelvo.JSONParseError) as info:
        scripted(text=answer).generate_object('"x"')
    assert str(info.value) == ("JSON parse error: generateObject: model output is not valid JSON after repair: "
                               f"expected value at line 1 column {column}")
    assert info.value.response_body == answer


@pytest.mark.parametrize("answer, left_out", [
    ('{"a": 1}{"a": 2}', '"{\\"a\\": 2}"'),
    ('{"a": 1} and then prose', '"and then prose"'),
    ('```json\n{"a": 1}\n```\nThat is all.', '"That is all."'),
])
def test_generate_object_names_what_it_left_out(answer, left_out):
    r = json.loads(scripted(text=answer).generate_object('"x"'))
    assert r["object"] == {"a": 1}
    assert [w["Other"]["message"] for w in r["warnings"]] == [
        "generateObject: the answer went on after its JSON value; left out: " + left_out]


def test_generate_object_reasoning_and_unrepairable_answer():
    r = json.loads(scripted(text="{}", reasoning="because").generate_object('"x"'))
    assert r["reasoning"] == "because"
    with pytest.raises(drelvo.JSONParseError,
                       match="^JSON parse error: generateObject: model output is not valid JSON after repair: ") as info:
        scripted(text="Sure! Here it is").generate_object('"x"')
    assert "Sure!" not in str(info.value)
    assert info.value.response_body == "Sure! Here it is"


def test_generate_text_as_openai():
    r = json.loads(scripted(model_id="mini-7", text="Hi", reasoning="hm").generate_text_as_openai('"x"'))
    assert r["object"] == "chat.completion" and r["model"] == "mini-7"
    assert r["choices"][0]["message"] == {"role": "assistant", "content": "Hi", "reasoning_content": "hm"}


@pytest.mark.parametrize("tail, error", [
    ([{"error": {"kind": "api_call", "message": "reset", "status": 502}}], drelvo.APICallError),
    ([{"error_part": {"kind": "other", "message": "overloaded"}}, {"finish": "stop"}], drelvo.OtherError),
])
def test_consume_stream_text_fails_without_partial_result(tail, error):
    with pytest.raises(error):
        scripted(parts=2, tail=tail).consume_stream_text('"x"')


def test_consume_stream_text_aggregates():
    r = json.loads(scripted(parts=3).consume_stream_text('"x"'))
    assert r["text"] == "012" and r["finish_reason"]["unified"] == "stop"


def test_blocking_calls_run_in_parallel_threads():
    # Each call waits 0.5 s on the runtime; the interpreter lock is given up
    # meanwhile, so eight threads take about as long as one call.
    m = scripted(delay_ms=500)
    results = []
    threads = [threading.Thread(target=lambda: results.append(m.generate_text('"x"'))) for _ in range(8)]
    start = time.monotonic()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert len(results) == 8
    assert time.monotonic() - start < 2.0


def test_generate_end_is_logged_when_enabled():
    code = (
        "import json, _drelvo_testing as t, drelvo\n"
        "drelvo.init_logging(\"info\")\n"
        "t.scripted_model(json.dumps({'text': 'x'})).generate_text('\"hi\"')\n"
    )
    env = dict(os.environ, DRELVO_LOG="drelvo_core::generate=info", NO_COLOR="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = [l for l in done.stderr.splitlines() if "generate_end" in l]
    assert len(lines) == 1
    assert "INFO drelvo_core::generate: generate_end ok=true duration_ms=" in lines[0]
    assert lines[0].endswith("finish_reason=Stop")
