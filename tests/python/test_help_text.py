"""The help text of the module: every function, class and method explains
itself in English, cites nothing that ships elsewhere, and names its
parameters as its signature does."""

import inspect
import re

import drelvo

FOREIGN = re.compile(r"[\u3000-\u9fff\uff00-\uffef]|RFC-\d|\bM\d+\b|C-ABI|drelvo-(ffi|core)|\bFFI\b")


def documented():
    yield "drelvo", drelvo.__doc__, None
    for name in drelvo.__all__:
        value = getattr(drelvo, name)
        if isinstance(value, type) and issubclass(value, BaseException):
            continue
        if isinstance(value, type):
            yield name, value.__doc__, None
            for member, fn in vars(value).items():
                if callable(fn) and not member.startswith("_"):
                    yield f"{name}.{member}", fn.__doc__, fn
        else:
            yield name, value.__doc__, value


def test_every_docstring_is_present_english_and_self_contained():
    for name, doc, _ in documented():
        assert doc and doc.strip(), f"{name} has no docstring"
        assert not FOREIGN.search(doc), f"{name}: {FOREIGN.search(doc).group(0)!r} in {doc!r}"


def test_json_parameters_named_in_a_docstring_exist():
    for name, doc, fn in documented():
        if fn is None:
            continue
        params = set(inspect.signature(fn).parameters)
        for named in re.findall(r"`(\w+_json|config)`", doc):
            assert named in params, f"{name} documents `{named}`, its parameters are {sorted(params)}"
