"""Every way a caller ends a stream (dropping it, `close()`, leaving a
`with` block, a close from another thread while a read waits, Ctrl-C or
another exception inside a read) ends its request at once, for every kind
of stream: plain, traced, router and mixture of agents. The service stalls
after its first event, so only the caller can have closed the connection."""

import gc
import json
import signal
import threading
import time

import pytest

import drelvo
import _drelvo_testing as t
from chat_checks import written_records
from openai_stand_in import OpenAIStandIn, RawStream, sse_event

HOLD = 30  # how long the stalled service keeps the connection, in seconds
AT_ONCE = 2  # what "at once" allows on a busy machine, in seconds


@pytest.fixture(scope="module")
def stand_in():
    with OpenAIStandIn() as s:
        yield s


@pytest.fixture
def service(stand_in):
    stand_in.reset()
    return stand_in


def stalled_stream(service, head_delay=0.0):
    """A stream that stalls after its first event (or, with `head_delay`,
    before its head)."""
    event = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "m",
             "choices": [{"index": 0, "delta": {"role": "assistant", "content": "Hi"}, "finish_reason": None}]}
    service.queue(RawStream([(0, sse_event(event))], head_delay=head_delay, hold=HOLD))


KINDS = {
    "plain": lambda url: drelvo.openai("k", "m", url),
    "traced": lambda url: drelvo.openai("k", "m", url).trace(),
    "router": lambda url: drelvo.router([drelvo.openai("k", "m", url)]),
    "moa": lambda url: drelvo.moa([t.scripted_model()], drelvo.openai("k", "m", url)),
}


def open_stream(kind, service):
    service.reset()
    stalled_stream(service)
    it = KINDS[kind](service.base_url).stream_text('"hi"', '{"max_retries": 0}')
    while "TextDelta" not in next(it):
        pass
    assert not service.stream_dropped.is_set()
    return it


def closed_at_once(service):
    start = time.monotonic()
    assert service.stream_dropped.wait(AT_ONCE), "the connection stayed open"
    return time.monotonic() - start


def ends_aborted_once(it):
    with pytest.raises(drelvo.RequestAbortedError, match="^request aborted$"):
        next(it)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


@pytest.mark.parametrize("kind", KINDS)
def test_dropping_an_open_stream_ends_its_request(kind, service):
    it = open_stream(kind, service)
    del it
    gc.collect()
    closed_at_once(service)


@pytest.mark.parametrize("kind", KINDS)
def test_close_ends_the_request_and_then_the_stream(kind, service):
    it = open_stream(kind, service)
    it.close()
    closed_at_once(service)
    it.close()
    ends_aborted_once(it)
    it.close()


@pytest.mark.parametrize("kind", KINDS)
def test_leaving_a_with_block_ends_the_request(kind, service):
    with open_stream(kind, service) as it:
        pass
    closed_at_once(service)
    ends_aborted_once(it)

    # An exception of the block goes on, after the close.
    with pytest.raises(ZeroDivisionError):
        with open_stream(kind, service):
            1 / 0
    closed_at_once(service)


@pytest.mark.parametrize("kind", KINDS)
def test_close_from_another_thread_ends_a_waiting_read(kind, service):
    it = open_stream(kind, service)
    got = {}

    def read():
        try:
            got["item"] = next(it)
        except BaseException as e:  # noqa: BLE001 - handed to the test
            got["error"] = e

    reader = threading.Thread(target=read)
    reader.start()
    reader.join(0.2)
    assert reader.is_alive(), got
    it.close()
    reader.join(AT_ONCE)
    assert not reader.is_alive()
    assert isinstance(got.get("error"), drelvo.RequestAbortedError)
    closed_at_once(service)
    with pytest.raises(StopIteration):
        next(it)


@pytest.mark.parametrize("end", ["close", "drop"])
def test_a_traced_stream_ended_early_is_traced_as_dropped(end, service):
    model = drelvo.openai("k", "m", service.base_url).trace()
    stalled_stream(service)
    it = model.stream_text('"hi"', '{"max_retries": 0}')
    while "TextDelta" not in next(it):
        pass
    if end == "close":
        it.close()
    del it
    gc.collect()
    closed_at_once(service)
    deadline = time.monotonic() + AT_ONCE
    while not model.trace_export_jsonl() and time.monotonic() < deadline:
        time.sleep(0.01)
    (record,) = [json.loads(line) for line in model.trace_export_jsonl().splitlines()]
    assert record["error"] == "stream dropped before completion"


def test_a_stream_that_ended_closes_quietly(service):
    it = drelvo.openai("k", "m", service.base_url).stream_text('"hi"')
    parts = list(it)
    assert "Finish" in parts[-1]
    it.close()
    with pytest.raises(StopIteration):
        next(it)


class Interrupted(Exception):
    pass


@pytest.mark.parametrize("first_part", [False, True], ids=["before the first part", "after a part"])
def test_a_read_interrupted_by_an_exception_ends_the_stream_aborted(first_part, service, tmp_path):
    # A signal handler that raises stands for Ctrl-C: the stream ends as a
    # close ends it, and the next read says so rather than ending cleanly.
    def interrupt(*_):
        raise Interrupted

    previous = signal.signal(signal.SIGALRM, interrupt)
    drelvo.init_recording(str(tmp_path))
    try:
        stalled_stream(service, head_delay=0 if first_part else HOLD)
        it = drelvo.openai("k", "m", service.base_url).stream_text('"hi"', '{"max_retries": 0}')
        if first_part:
            next(it)
        signal.setitimer(signal.ITIMER_REAL, 0.1)
        with pytest.raises(Interrupted):
            while True:
                next(it)
        closed_at_once(service)
        ends_aborted_once(it)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        drelvo.recording_stop()
    # One event, one outcome.
    (record,) = written_records(tmp_path)
    assert record["outcome"]["status"] == "cancelled" and record["outcome"]["error"] is None
