import ast
import json
import pathlib

import pytest

import _drelvo_testing as t
import drelvo

CLASSES = [
    ("DrelvoError", "Base class of every failure that drelvo reports"),
    ("APICallError", "API call failure"),
    ("JSONParseError", "JSON parse/serialize failure"),
    ("InvalidResponseDataError", "Invalid response data"),
    ("ToolError", "Tool-related failure"),
    ("InvalidArgumentError", "Invalid argument"),
    ("InvalidPromptError", "Invalid prompt"),
    ("TokenExpiredError", "Access token expired"),
    ("UnsupportedFunctionalityError", "Unsupported functionality"),
    ("NoSuchModelError", "No such model in registry"),
    ("NoSuchProviderError", "No such provider in registry"),
    ("APITimeoutError", "Request timed out"),
    ("RequestAbortedError", "Request aborted"),
    ("OtherError", "Unclassified failure"),
]


def test_exception_classes():
    base = drelvo.DrelvoError
    assert base.__bases__ == (Exception,)
    for name, doc in CLASSES:
        cls = getattr(drelvo, name)
        assert (cls.__module__, cls.__name__, cls.__doc__) == ("drelvo", name, doc)
        if cls is not base:
            assert cls.__bases__ == (base,)

    class Mine(drelvo.ToolError):  # Python code may derive from them
        pass

    assert issubclass(Mine, drelvo.DrelvoError)


STUB = pathlib.Path(__file__).resolve().parents[2] / "src" / "python" / "drelvo.pyi"


def declared_attributes():
    """The attributes the stub declares on DrelvoError."""
    tree = ast.parse(STUB.read_text())
    base = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "DrelvoError")
    return [n.target.id for n in base.body if isinstance(n, ast.AnnAssign)]


@pytest.mark.parametrize("name", [name for name, _ in CLASSES])
def test_instances_built_by_python_code_have_every_declared_attribute(name):
    cls = getattr(drelvo, name)
    e = cls("x")
    values = {attr: getattr(e, attr) for attr in declared_attributes()}
    assert values == {"status": None, "retry_ms": None, "retryable": False, "provider_code": None,
                      "response_body": None, "request_id": None, "error_value": None}
    e.status = 503  # an instance's own value stays its own
    assert cls("y").status is None and e.status == 503


def raised(kind, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        t.raise_error(kind, *args, **kwargs)
    return info.value


# kind label, arguments, class, str(), error_value as JSON
ONE_TEXT_KINDS = [
    ("json_parse", "JSONParseError", "JSON parse error: m", {"JsonParse": "m"}),
    ("invalid_response_data", "InvalidResponseDataError", "invalid response data: m", {"InvalidResponseData": "m"}),
    ("tool", "ToolError", "tool error: m", {"Tool": "m"}),
    ("invalid_argument", "InvalidArgumentError", "invalid argument: m", {"InvalidArgument": "m"}),
    ("invalid_prompt", "InvalidPromptError", "invalid prompt: m", {"InvalidPrompt": "m"}),
    ("token_expired", "TokenExpiredError", "token expired: m", {"TokenExpired": "m"}),
    ("unsupported_functionality", "UnsupportedFunctionalityError", "unsupported functionality: m",
     {"UnsupportedFunctionality": "m"}),
    ("no_such_provider", "NoSuchProviderError", "No such provider: m", {"NoSuchProvider": {"provider_id": "m"}}),
    ("timeout", "APITimeoutError", "request timed out: m", {"Timeout": "m"}),
    ("other", "OtherError", "m", {"Other": "m"}),
]


@pytest.mark.parametrize("kind,cls,text,value", ONE_TEXT_KINDS)
def test_kind_to_class_text_and_value(kind, cls, text, value):
    e = raised(kind, "m")
    assert type(e) is getattr(drelvo, cls)
    assert e.args == (text,)
    assert json.loads(e.error_value) == value
    assert isinstance(e, drelvo.DrelvoError) and isinstance(e, Exception)
    assert e.retry_ms is None and e.retryable is False
    assert (e.provider_code, e.response_body, e.request_id) == (None, None, None)
    assert e.status == (401 if kind == "token_expired" else None)


def test_api_call_error_attributes():
    e = raised("api_call", "slow down", status=429, retry_ms=1500, retryable=True,
               provider_code="rate_limit", response_body='{"error":1}', request_id="req-7")
    assert type(e) is drelvo.APICallError
    assert str(e) == "API call error: HTTP 429: slow down"
    assert (e.status, e.retry_ms, e.retryable) == (429, 1500, True)
    assert (e.provider_code, e.response_body, e.request_id) == ("rate_limit", '{"error":1}', "req-7")
    assert json.loads(e.error_value) == {"ApiCall": {
        "status_code": 429, "provider_code": "rate_limit", "message": "slow down",
        "response_body": '{"error":1}', "request_id": "req-7", "retry_after_ms": 1500, "is_retryable": True}}


def test_api_call_error_without_status():
    e = raised("api_call", "connection refused")
    assert str(e) == "API call error: connection refused"
    assert (e.status, e.retry_ms, e.retryable) == (None, None, False)
    assert e.response_body is None
    assert json.loads(e.error_value)["ApiCall"]["status_code"] is None


def test_aborted_and_no_such_model():
    e = raised("aborted")
    assert type(e) is drelvo.RequestAbortedError
    assert str(e) == "request aborted"
    assert e.error_value == '"Aborted"'

    e = raised("no_such_model", "gpt-x", model_type="languageModel")
    assert type(e) is drelvo.NoSuchModelError
    assert str(e) == "no such model: gpt-x"
    assert json.loads(e.error_value) == {"NoSuchModel": {"model_id": "gpt-x", "model_type": "languageModel"}}


def test_converted_instances_accept_attributes_and_text_survives_unicode():
    e = raised("other", "héllo \u2603")
    assert str(e) == "héllo \u2603"
    e.note = 1


@pytest.mark.parametrize("message,text", [
    ("boom", "boom"),
    (None, None),  # a C++ exception of an unknown type: a generic text
])
def test_panic_becomes_base_exception(message, text):
    with pytest.raises(BaseException) as info:
        try:
            t.fail(message)
        except Exception:  # the panic exception is not an Exception
            pytest.fail("panic caught as Exception")
    panic = type(info.value)
    assert panic.__bases__ == (BaseException,)
    assert not issubclass(panic, drelvo.DrelvoError)
    assert panic.__name__ not in drelvo.__all__
    if text is not None:
        assert str(info.value) == text
    else:
        assert str(info.value)
