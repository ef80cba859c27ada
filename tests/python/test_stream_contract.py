"""One stream contract for every streaming family, checked by one table of
scripted streams run against each family's stand-in in its own wire format:
StreamStart first; every block that starts ends; exactly one Finish, last;
an Error part is followed by the ends of the open blocks and Finish "error";
every time limit is the timeout kind. `consume_stream_text` and the
OpenAI-shaped stream raise the error that ends a stream."""

import gc
import json
import re
from pathlib import Path

import pytest

import drelvo
from openai_stand_in import RawStream
from openai.lib.streaming.chat import ChatCompletionStreamState
from openai.types.chat import ChatCompletionChunk

from stream_families import BAD, FAMILIES, served, sse, stand_ins  # noqa: F401 (fixtures)

README = Path(__file__).resolve().parents[2] / "README.md"
LIMIT_MS = 150  # the time limits of the timing rows
LATE = 0.6      # how long the stand-in keeps them waiting, in seconds


def check_contract(parts):
    kinds = [next(iter(p)) for p in parts]
    assert kinds[0] == "StreamStart"
    assert kinds.count("Finish") == 1 and kinds[-1] == "Finish", kinds
    open_blocks = set()
    for kind, part in zip(kinds, parts):
        for block in ("Text", "Reasoning", "ToolInput"):
            key = (block, part[kind].get("id"))
            if kind == block + "Start":
                assert key not in open_blocks, kinds
                open_blocks.add(key)
            elif kind in (block + "Delta", block + "End"):
                assert key in open_blocks, kinds
                if kind == block + "End":
                    open_blocks.remove(key)
    assert not open_blocks, kinds
    finish = parts[-1]["Finish"]["finish_reason"]["unified"]
    if "Error" in kinds:
        assert kinds.count("Error") == 1
        # After the error: only the ends of what was open (and the tool
        # calls they complete), then Finish "error".
        assert all(k.endswith("End") or k == "ToolCall" for k in kinds[kinds.index("Error") + 1:-1]), kinds
        assert finish == "error"
    else:
        assert finish != "error"


def text_of(parts):
    return "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)


def error_of(parts):
    (error,) = [p["Error"]["error"] for p in parts if "Error" in p]
    return error


class Row:
    """A scripted stream: `segments(wire)` gives its (delay, bytes) pairs;
    `timeout` the call's limits. The expectation is either a complete answer
    with `text`, or an Error part whose error is of `kind` (and holds
    `message`), raised as `raises` by the consuming calls."""

    def __init__(self, name, segments, kind=None, message=None, raises=None, text=None, timeout=None,
                 **stream):
        self.name = name
        self.segments = segments
        self.kind = kind
        self.message = message
        self.raises = raises
        self.text = text
        self.timeout = timeout
        self.stream = stream

    def __repr__(self):
        return self.name


def opening(w):
    return w.start() + w.text("Hel", True)


ROWS = [
    Row("complete", lambda w: [(0, opening(w) + w.text("lo", False) + w.finish())], text="Hello"),
    Row("service error", lambda w: [(0, opening(w)), (0, w.error("overloaded, try later"))],
        kind="ApiCall", message="overloaded, try later", raises=drelvo.APICallError),
    Row("cut off", lambda w: [(0, opening(w))], kind="InvalidResponseData", message="ended before it was complete",
        raises=drelvo.InvalidResponseDataError),
    # The pause lets the text arrive before the reset, which would discard it.
    Row("connection reset", lambda w: [(0, opening(w)), (0.1, b"")], reset=True, kind="ApiCall",
        raises=drelvo.APICallError),
    Row("first chunk limit", lambda w: [(LATE, opening(w) + w.finish())], timeout={"first_chunk_ms": LIMIT_MS},
        kind="Timeout", message="first chunk timeout", raises=drelvo.APITimeoutError),
    Row("idle limit", lambda w: [(0, opening(w)), (LATE, w.text("lo", False) + w.finish())],
        timeout={"chunk_ms": LIMIT_MS}, kind="Timeout", message="chunk idle timeout", raises=drelvo.APITimeoutError),
    Row("total limit", lambda w: [(0, opening(w)), (0.03, w.text(".", False))], forever=True,
        timeout={"total_ms": 3 * LIMIT_MS}, kind="Timeout", message="total timeout", raises=drelvo.APITimeoutError),
]

def cases(rows):
    for family in FAMILIES:
        for row in rows:
            yield pytest.param(family, row, id=f"{family.name}-{row.name}")


def queue(server, family, segments, **stream):
    server.queue(RawStream(segments, content_type=family.content_type, headers=family.headers, **stream))


def options(row):
    opts = {"max_retries": 0}
    if row.timeout:
        opts["timeout"] = row.timeout
    return json.dumps(opts)


@pytest.mark.parametrize("family, row", list(cases(ROWS)))
def test_stream_contract(family, row, served):
    model = family.model(served)
    for _ in range(3):
        queue(served, family, row.segments(family.wire), **row.stream)

    parts = [json.loads(p) for p in model.stream_text('"hi"', options(row))]
    check_contract(parts)
    if row.kind is None:
        assert text_of(parts) == row.text
        assert json.loads(model.consume_stream_text('"hi"', options(row)))["text"] == row.text
        assert "".join(json.loads(c)["choices"][0]["delta"].get("content") or ""
                       for c in model.stream_text_as_openai('"hi"', options(row))) == row.text
        return
    if row.name != "first chunk limit":
        assert text_of(parts).startswith("Hel")
    error = error_of(parts)
    (kind, value), = error.items()
    assert kind == row.kind
    if kind == "ApiCall":
        # The service's error carries the event it came in; a broken
        # connection is a transport failure: no status, no body, retryable.
        transport = row.name == "connection reset"
        assert (value["response_body"] is None) == transport
        if transport:
            assert value["status_code"] is None and value["is_retryable"]
    if row.message:
        assert row.message in json.dumps(value)
    with pytest.raises(row.raises) as raised:
        model.consume_stream_text('"hi"', options(row))
    assert json.loads(raised.value.error_value) == error
    with pytest.raises(row.raises):
        list(model.stream_text_as_openai('"hi"', options(row)))


@pytest.mark.parametrize("family", FAMILIES, ids=repr)
@pytest.mark.parametrize("limit", [{"total_ms": LIMIT_MS}, {"first_chunk_ms": LIMIT_MS}], ids=["total", "first_chunk"])
def test_a_limit_before_the_answer_starts_is_raised(family, limit, served):
    """Before the response head arrives no stream exists yet: the limit is
    raised by the iterator itself."""
    model = family.model(served)
    opts = json.dumps({"max_retries": 0, "timeout": limit})
    for _ in range(2):
        queue(served, family, [(0, opening(family.wire) + family.wire.finish())], head_delay=LATE)
    with pytest.raises(drelvo.APITimeoutError):
        next(model.stream_text('"hi"', opts))
    with pytest.raises(drelvo.APITimeoutError):
        model.consume_stream_text('"hi"', opts)


def comparable(parts):
    # A Vertex timestamp is the response's Date header.
    for p in parts:
        if "ResponseMetadata" in p:
            p["ResponseMetadata"]["timestamp"] = None
    return parts


@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_the_same_parts_whatever_the_reads(family, served):
    model = family.model(served)
    w = family.wire
    complete = opening(w) + w.text("lo", False) + w.finish()
    failed = opening(w) + w.error("overloaded")
    results = []
    for piece in (None, 1, 7):
        for body in (complete, failed):
            queue(served, family, [(0, body)], piece=piece)
            results.append(comparable([json.loads(p) for p in model.stream_text('"hi"', '{"max_retries": 0}')]))
    assert results[2:4] == results[0:2] and results[4:6] == results[0:2]
    check_contract(results[0])
    assert text_of(results[0]) == "Hello"


def readme_differences():
    """The README's table of differences: model name -> its cells."""
    section = README.read_text(encoding="utf-8").split("### Differences between the services")[1].split("\n### ")[0]
    rows = {}
    for line in section.splitlines()[4:]:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        for name in re.findall(r"`(\w+)`", cells[0]):
            rows[name] = cells[1:]
    return rows


def test_the_readme_names_every_family():
    assert set(readme_differences()) == {f.name for f in FAMILIES} | {"deepseek", "provider", "create_provider"}


@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_the_readme_states_how_each_family_differs(family, served):
    raw_parts, overrides, invalid_utf8 = readme_differences()[family.name]
    model = family.model(served)
    w = family.wire
    queue(served, family, [(0, opening(w) + w.text("lo", False) + w.finish())])
    opts = json.dumps({"include_raw_chunks": True, "body_overrides": {"x_probe": 1}, "max_retries": 0})
    parts = [json.loads(p) for p in model.stream_text('"hi"', opts)]
    assert any("Raw" in p for p in parts) == (raw_parts == "yes")
    assert ("x_probe" in served.received[-1].json()) == (overrides == "yes")

    # Bytes that are not UTF-8 give the same parts whether they come at
    # once or a byte at a time.
    runs = []
    for piece in (None, 1):
        queue(served, family, [(0, w.start() + w.text("Hel" + BAD, True) + w.text("lo", False) + w.finish())],
              piece=piece)
        runs.append(comparable([json.loads(p) for p in model.stream_text('"hi"', '{"max_retries": 0}')]))
    assert runs[0] == runs[1]
    check_contract(runs[0])
    if invalid_utf8 == "an `Error` part":
        (kind, value), = error_of(runs[0]).items()
        assert kind == "InvalidResponseData" and "utf-8" in value
    else:
        assert invalid_utf8 == "U+FFFD in their place"
        assert text_of(runs[0]) == "Hel\ufffdlo"


@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_dropping_the_iterator_closes_the_connection(family, served):
    # The service stalls after its first text: only the caller can end the
    # request, and dropping the iterator does so at once.
    model = family.model(served)
    w = family.wire
    queue(served, family, [(0, opening(w))], hold=30)
    it = model.stream_text('"hi"', '{"max_retries": 0}')
    while "TextDelta" not in next(it):
        pass
    assert not served.stream_dropped.is_set()
    del it
    gc.collect()
    assert served.stream_dropped.wait(2)


# Azure opens its stream with the results of its prompt filter, in a chunk
# whose id, model and time are empty.
AZURE_FILTER_CHUNK = {"choices": [], "created": 0, "id": "", "model": "", "object": "",
                      "prompt_filter_results": [{"prompt_index": 0, "content_filter_results": {
                          "hate": {"filtered": False, "severity": "safe"}}}]}


@pytest.mark.parametrize("family", [f for f in FAMILIES if f.name in ("openai", "azure")], ids=repr)
def test_the_response_is_the_services_own(family, served):
    """Each member of the response from the first chunk that carries it; the
    OpenAI-shaped chunks all carry the service's id and model, so the openai
    package's accumulator reports the completion the service named."""
    model = family.model(served)
    w = family.wire
    body = (sse(AZURE_FILTER_CHUNK) if family.name == "azure" else b"") + opening(w) + w.finish()
    queue(served, family, [(0, body)])
    response = json.loads(model.consume_stream_text('"hi"'))["response"]
    assert (response["id"], response["model_id"], response["timestamp"]) == ("c1", "m", "2023-11-14T22:13:20+00:00")

    queue(served, family, [(0, body)])
    chunks = [ChatCompletionChunk.model_validate_json(c) for c in model.stream_text_as_openai('"hi"')]
    assert {(c.id, c.model) for c in chunks} == {("c1", "m")}
    state = ChatCompletionStreamState()
    for c in chunks:
        state.handle_chunk(c)
    final = state.get_final_completion()
    assert (final.id, final.model, final.choices[0].message.content) == ("c1", "m", "Hel")
