"""The binding layer, through the test-only module built from the same code:
argument matching and conversion, text signatures, the classes' shape,
borrow flags, and waits that give the interpreter lock up."""
import inspect
import threading
import time
import weakref

import pytest

import _drelvo_testing as t
import drelvo
from user_words import assert_in_users_words

# echo(text, opt=None, flag=False, count=..., size=None, data=...)
ARGUMENT_ERRORS = [
    ((), {}, TypeError, "echo() missing required argument 'text' (pos 1)"),
    (("a", None, False, 1, 2, b"", 7), {}, TypeError, "echo() takes from 1 to 6 positional arguments but 7 were given"),
    (("a",), {"nope": 1}, TypeError, "echo() got an unexpected keyword argument 'nope'"),
    (("a",), {"text": "b"}, TypeError, "echo() got multiple values for argument 'text'"),
    ((None,), {}, TypeError, "echo() argument 'text' must be str, not None"),
    ((b"a",), {}, TypeError, "echo() argument 'text' must be str, not bytes"),
    (("a", 1), {}, TypeError, "echo() argument 'opt' must be str, not int"),
    (("a",), {"flag": 1}, TypeError, "echo() argument 'flag' must be bool, not int"),
    (("a",), {"flag": None}, TypeError, "echo() argument 'flag' must be bool, not None"),
    (("a",), {"count": None}, TypeError, "echo() argument 'count' must be int, not None"),
    (("a",), {"count": 1.0}, TypeError, "echo() argument 'count' must be int, not float"),
    (("a",), {"count": 2**63}, drelvo.InvalidArgumentError,
     "invalid argument: echo() argument 'count' must be an integer in the signed 64-bit range, "
     "not 9223372036854775808"),
    (("a",), {"size": -1}, drelvo.InvalidArgumentError,
     "invalid argument: echo() argument 'size' must be a non-negative integer that fits 64 bits, not -1"),
    (("a\ud83d",), {}, drelvo.InvalidArgumentError,
     "invalid argument: echo() argument 'text' holds an unpaired surrogate `\\ud83d` at index 1; "
     "a text must be valid Unicode"),
    (("a", "\udc00b"), {}, drelvo.InvalidArgumentError,
     "invalid argument: echo() argument 'opt' holds an unpaired surrogate `\\udc00` at index 0; "
     "a text must be valid Unicode"),
    (("a",), {"data": bytearray(b"x")}, TypeError, "echo() argument 'data' must be bytes, not bytearray"),
    (("a",), {"data": memoryview(b"x")}, TypeError, "echo() argument 'data' must be bytes, not memoryview"),
]


@pytest.mark.parametrize("args,kwargs,error,message", ARGUMENT_ERRORS)
def test_argument_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        t.echo(*args, **kwargs)
    assert str(info.value) == message
    assert_in_users_words(message)


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match="'opt'"):
        t.echo("a", 1, flag=2)


class Text(str):
    pass


class Data(bytes):
    pass


def test_arguments_by_position_keyword_and_default():
    assert t.echo("a") == ("a", None, False, None, None, None)
    assert t.echo(data=Data(b"\x00\xff"), size=2**64 - 1, count=-2**63, flag=True, opt=None, text=Text("é")) == (
        "é", None, True, -2**63, 2**64 - 1, b"\x00\xff")
    assert t.echo("a", "b", False, 0, None) == ("a", "b", False, 0, None, None)
    with pytest.raises(TypeError):
        t.no_args(1)
    with pytest.raises(TypeError):
        t.no_args(x=1)
    assert t.no_args() == "ok"


def test_text_signatures_and_docstrings():
    sig = inspect.signature(t.echo)
    assert [(p.name, p.default, p.kind) for p in sig.parameters.values()] == [
        ("text", inspect.Parameter.empty, inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("opt", None, inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("flag", False, inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("count", Ellipsis, inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("size", None, inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("data", Ellipsis, inspect.Parameter.POSITIONAL_OR_KEYWORD),
    ]
    assert t.echo.__doc__ == "Give the converted arguments back as a tuple."
    assert t.echo.__self__ is t and t.echo.__module__ == "_drelvo_testing"
    assert str(inspect.signature(t.no_args)) == "()"
    assert list(inspect.signature(t.make_probe("p").hold).parameters) == ["ms"]
    assert t.make_probe("p").hold.__doc__.startswith("Hold a shared borrow")


def test_class_shape():
    Probe = type(t.make_probe("p"))
    assert (Probe.__module__, Probe.__name__, Probe.__qualname__) == ("_drelvo_testing", "Probe", "Probe")
    assert Probe.__doc__ == "A test object."
    with pytest.raises(TypeError, match=r"^No constructor defined for Probe$"):
        Probe()
    with pytest.raises(TypeError, match=r"^No constructor defined for Probe$"):
        Probe("x", y=1)
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (Probe,), {})
    p = t.make_probe("p")
    with pytest.raises(AttributeError):
        p.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(p)
    with pytest.raises(TypeError, match="Probe"):
        Probe.label(drelvo.DrelvoError())


def test_instance_arguments():
    a, b = t.make_probe("a"), t.make_probe("b")
    assert t.probe_labels([a, b]) == ["a", "b"]
    assert t.probe_labels((b,)) == ["b"]
    assert t.probe_labels([]) == []
    assert t.probe_label_of(probe=a) == "a"
    for bad, message in [
        ("ab", "probe_labels() argument 'probes' must be a sequence of Probe, not str"),
        (3, "probe_labels() argument 'probes' must be a sequence of Probe, not int"),
        ([a, 1], "probe_labels() argument 'probes' must be a sequence of Probe, but item 1 is int"),
    ]:
        with pytest.raises(TypeError) as info:
            t.probe_labels(bad)
        assert str(info.value) == message
    with pytest.raises(TypeError, match="argument 'probe' must be Probe, not str"):
        t.probe_label_of("a")


def test_iteration_ends_and_stays_ended():
    p = t.make_probe("x", items=2)
    assert iter(p) is p
    assert list(p) == ["x-0", "x-1"]
    with pytest.raises(StopIteration):
        next(p)
    with pytest.raises(StopIteration):
        next(p)


def in_thread(fn, *args):
    outcome = {}

    def run():
        try:
            outcome["value"] = fn(*args)
        except BaseException as e:  # noqa: BLE001 - handed back to the test
            outcome["error"] = e

    th = threading.Thread(target=run)
    th.start()
    return th, outcome


def test_exclusive_borrow_refuses_other_calls_at_once():
    p = t.make_probe("x", items=2, step_ms=600)
    th, outcome = in_thread(next, p)
    time.sleep(0.2)  # the thread now waits inside __next__, lock released
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^this stream is being read by another thread$"):
        next(p)
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        p.label()
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        t.probe_label_of(p)
    assert iter(p) is p
    assert time.monotonic() - started < 0.3  # refused without waiting
    th.join()
    assert outcome == {"value": "x-0"}
    assert next(p) == "x-1"  # the borrow was released


def test_shared_borrows_coexist_and_block_exclusive():
    p = t.make_probe("x", items=1)
    threads = [in_thread(p.hold, 400) for _ in range(3)]
    time.sleep(0.1)
    assert p.label() == "x"
    with pytest.raises(RuntimeError, match=r"^this stream is being read by another thread$"):
        next(p)
    for th, outcome in threads:
        th.join()
        assert outcome == {"value": None}
    assert next(p) == "x-0"


def test_errors_release_borrows():
    p = t.make_probe("x")
    with pytest.raises(TypeError):
        p.hold("soon")
    with pytest.raises(StopIteration):
        next(p)
    assert p.label() == "x"


def test_waits_on_the_runtime_release_the_interpreter_lock():
    t.wait(1)  # the runtime exists before timing
    threads = [threading.Thread(target=t.wait, args=(500,)) for _ in range(8)]
    started = time.monotonic()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    # Holding the lock, the eight waits would take four seconds.
    assert time.monotonic() - started < 2.0


def test_detached_task_runs_on_its_own():
    started = time.monotonic()
    t.spawn_and_wait(50)
    assert time.monotonic() - started >= 0.04


@pytest.mark.parametrize("text", [None, "", "  ", "\t\n", "null", " null\n", "\u3000null\u00a0"])
def test_texts_that_stand_for_no_options(text):
    assert t.read_options(text) is None
    assert t.read_options() is None


@pytest.mark.parametrize("text", ["NULL", "Null", "nul", "{", "[]"])
def test_other_option_texts_go_to_the_reader(text):
    with pytest.raises(drelvo.JSONParseError, match=r"^JSON parse error: invalid options JSON: "):
        t.read_options(text)


def test_option_text_is_read_untrimmed_and_whole():
    assert t.read_options(' {"a": "1", "b": "2"} ') == ["a", "b"]
    assert t.read_options("{}") == []


@pytest.mark.parametrize("text,prompt", [
    ('"hi"', "hi"),
    ('{"prompt": "hi"}', "hi"),
    (' {"prompt":"hi"} ', "hi"),
])
def test_prompt_texts(text, prompt):
    assert t.read_prompt(text) == prompt


@pytest.mark.parametrize("text,prefix", [
    ('{"prompt": "hi", "x": 1}', "invalid prompt: "),  # read whole: no prompt
    ('{"other": "hi"}', "invalid prompt: "),
    ("{}", "invalid prompt: "),
    ("plain words", "invalid prompt JSON: "),
    ("", "invalid prompt JSON: "),
])
def test_bad_prompt_texts(text, prefix):
    with pytest.raises(drelvo.JSONParseError) as info:
        t.read_prompt(text)
    assert str(info.value).startswith("JSON parse error: " + prefix)
