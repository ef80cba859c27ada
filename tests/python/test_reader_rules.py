"""Every family's reader meets malformed input by one rule: a member that
the reader does not read is skipped however deep it nests; a repeated key, or
an event or answer that cannot be read, is an error the caller sees (an
Error part in a stream, which then finishes "error", never "stop")."""

import json

import pytest

import drelvo
from conversation_families import Answer
from openai_stand_in import RawStream, Reply
from stream_families import FAMILIES, served, stand_ins, with_members  # noqa: F401 (fixtures)

DEEP = b'"zz":' + b"[" * 100000 + b"]" * 100000
REPEATED = b'"zz":1,"zz":2'
BROKEN = b'"zz":[1'  # the rest of the event can no longer be JSON

ROWS = [
    # (name, members put into every event / the answer, error kind or None)
    ("a deep unknown member", DEEP, None),
    ("a repeated key", REPEATED, "InvalidResponseData"),
    ("not JSON", BROKEN, "JsonParse"),
]


def cases():
    for family in FAMILIES:
        for name, members, kind in ROWS:
            yield pytest.param(family, members, kind, id=f"{family.name}-{name}")


@pytest.mark.parametrize("family, members, kind", list(cases()))
def test_streamed(family, members, kind, served):
    w = with_members(family.wire, members)
    body = w.start() + w.text("Hel", True) + w.text("lo", False) + w.finish()
    served.queue(RawStream([(0, body)], content_type=family.content_type, headers=family.headers))
    parts = [json.loads(p) for p in family.model(served).stream_text('"hi"', '{"max_retries": 0}')]
    finish = parts[-1]["Finish"]["finish_reason"]["unified"]
    errors = [p["Error"]["error"] for p in parts if "Error" in p]
    if kind is None:
        assert errors == [] and finish == "stop"
        assert "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p) == "Hello"
    else:
        assert [next(iter(e)) for e in errors] == [kind] and finish == "error"


@pytest.mark.parametrize("family, members, kind", list(cases()))
def test_answered(family, members, kind, served):
    body = json.dumps(family.reply(Answer(text="Hello"), stream=False).body).encode()
    served.queue(Reply(body=b"{" + members + b"," + body[1:]))
    call = lambda: json.loads(family.model(served).generate_text('"hi"', '{"max_retries": 0}'))
    if kind is None:
        assert call()["text"] == "Hello"
    else:
        with pytest.raises(drelvo.InvalidResponseDataError if kind == "InvalidResponseData" else drelvo.JSONParseError):
            call()
