"""StreamIterator: order, errors as the last entry, back-pressure, dropping,
exclusive use, and the OpenAI-shaped stream."""

import gc
import json
import threading
import time

import pytest

import drelvo
import _drelvo_testing as t


def scripted(**script):
    return t.scripted_model(json.dumps(script))


def wait_for(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def settled_pulls(model):
    """The model's pulled-part count once it stops changing."""
    last = -1
    while True:
        time.sleep(0.1)
        now = t.script_stats(model)["pulled"]
        if now == last:
            return now
        last = now


def deltas(items):
    return [json.loads(i)["TextDelta"]["delta"] for i in items if "TextDelta" in i]


def test_parts_arrive_in_order_then_the_iteration_ends():
    it = scripted(parts=3, reasoning="hm").stream_text('"x"')
    assert iter(it) is it
    items = [json.loads(i) for i in it]
    assert items[0] == {"ReasoningDelta": {"id": "r", "delta": "hm", "provider_metadata": None}}
    assert [i["TextDelta"]["delta"] for i in items[1:4]] == ["0", "1", "2"]
    assert list(items[4]) == ["Finish"]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


@pytest.mark.parametrize("method", ["stream_text", "stream_text_as_openai"])
def test_failure_to_open_is_the_first_and_last_entry(method):
    m = scripted(error={"kind": "api_call", "message": "no", "status": 503, "retryable": True})
    it = getattr(m, method)('"x"')
    with pytest.raises(drelvo.APICallError) as info:
        next(it)
    assert (info.value.status, info.value.retryable) == (503, True)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


def test_error_item_ends_the_stream_after_the_parts_before_it():
    it = scripted(parts=2, tail=[{"error": {"kind": "timeout", "message": "idle"}}]).stream_text('"x"')
    assert deltas([next(it), next(it)]) == ["0", "1"]
    with pytest.raises(drelvo.APITimeoutError, match="^request timed out: idle$"):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_error_part_is_an_ordinary_item():
    it = scripted(parts=1, tail=[{"error_part": {"kind": "other", "message": "overloaded"}},
                                 {"finish": "error"}]).stream_text('"x"')
    items = [json.loads(i) for i in it]
    assert items[1] == {"Error": {"error": {"Other": "overloaded"}}}
    assert items[2]["Finish"]["finish_reason"]["unified"] == "error"


def test_backpressure_holds_the_producer_and_loses_nothing():
    m = scripted(parts=300)
    it = m.stream_text('"x"')
    # 16 entries wait in the channel and the producer holds one more.
    assert settled_pulls(m) == 17
    # The iterator takes the whole batch at once; the producer refills the
    # channel only then, and waits again while the batch is read.
    first = [next(it) for _ in range(16)]
    assert settled_pulls(m) == 33
    rest = list(it)
    assert deltas(first + rest) == [str(i) for i in range(300)]
    assert t.script_stats(m)["open"] == 0


@pytest.mark.parametrize("script", [
    {"parts": 1000},                        # the producer waits for room
    {"parts": 1000, "part_delay_ms": 100},  # the producer waits for the model
])
def test_dropping_the_iterator_stops_the_producer(script):
    m = scripted(**script)
    it = m.stream_text('"x"')
    next(it)
    assert t.script_stats(m)["open"] == 1
    del it
    gc.collect()
    assert wait_for(lambda: t.script_stats(m)["open"] == 0)
    stats = t.script_stats(m)
    # At most the batch the iterator took plus one full buffer: far short of the script.
    assert stats["dropped"] == 1 and stats["pulled"] < 200


def test_iterator_keeps_the_stream_alive_without_the_model_object():
    it = scripted(parts=3).stream_text('"x"')
    gc.collect()
    assert deltas(list(it)) == ["0", "1", "2"]


def test_second_thread_is_refused_while_the_first_waits():
    it = scripted(parts=2, part_delay_ms=600).stream_text('"x"')
    got = {}
    waiting = threading.Thread(target=lambda: got.setdefault("item", next(it)))
    waiting.start()
    time.sleep(0.2)
    with pytest.raises(RuntimeError, match="^this stream is being read by another thread$"):
        next(it)
    assert iter(it) is it
    waiting.join()
    assert deltas([got["item"]]) == ["0"]
    assert deltas(list(it)) == ["1"]


def test_other_threads_run_while_next_waits():
    it = scripted(parts=1, part_delay_ms=500).stream_text('"x"')
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    th = threading.Thread(target=tick)
    th.start()
    next(it)
    stop.set()
    th.join()
    assert len(ticks) > 10


def test_stream_and_blocking_calls_share_one_model():
    m = scripted(parts=50, part_delay_ms=5)
    it = m.stream_text('"x"')
    assert json.loads(m.generate_text('"y"'))["text"] == "hello"
    assert len(deltas(list(it))) == 50


def chunks(model, opts=None):
    return [json.loads(c) for c in model.stream_text_as_openai('"x"', opts)]


def test_openai_stream_chunks():
    out = chunks(scripted(model_id="mini-7", parts=2, reasoning="hm"))
    assert {c["object"] for c in out} == {"chat.completion.chunk"}
    assert {c["model"] for c in out} == {"mini-7"}
    assert [c["choices"][0]["delta"] for c in out[1:4]] == [
        {"reasoning_content": "hm"}, {"content": "0"}, {"content": "1"}]
    assert out[-1]["choices"][0]["finish_reason"] == "stop"


def stream_options(**flags):
    return json.dumps({"provider_options": {"openai": {"stream_options": flags}}})


@pytest.mark.parametrize("opts, usage, reasoning", [
    (None, True, True),
    (stream_options(include_usage=False), False, True),
    (stream_options(include_reasoning=False), True, False),
    (stream_options(include_usage="false", include_reasoning=0), True, True),
    (json.dumps({"provider_options": {"openai": {"stream_options": None}}}), True, True),
])
def test_openai_stream_options(opts, usage, reasoning):
    m = scripted(parts=1, reasoning="hm")
    out = chunks(m, opts)
    assert ("usage" in out[-1]) == usage
    assert any("reasoning_content" in c["choices"][0]["delta"] for c in out) == reasoning
    # The options reach the model unchanged.
    sent = json.loads(t.script_calls(m)[0])["provider_options"]
    assert sent == (json.loads(opts)["provider_options"] if opts else None)
