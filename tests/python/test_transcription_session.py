"""Live transcription sessions against a local realtime websocket service:
what goes on the wire, the parts that come back, and that every way a
session ends (done, error, timeout, close, drop, the service going away)
leaves no thread blocked."""

import _thread
import base64
import gc
import json
import signal
import threading
import time

import pytest

import drelvo
from realtime_stand_in import (RealtimeStandIn, Relay, StalledListener, answer_after_first_chunk, close_after_update,
                               completed, delta, error, failed, silent, transcribe)

KEY = "sk-test-secret-key-123"


@pytest.fixture
def service():
    stand_in = RealtimeStandIn()
    yield stand_in
    stand_in.stop()


def model(base_url, model_id="gpt-realtime-whisper"):
    return drelvo.openai_transcription(KEY, model_id, base_url)


def session(base_url, opts=None, model_id="gpt-realtime-whisper"):
    return drelvo.start_transcription_session(model(base_url, model_id),
                                              None if opts is None else json.dumps(opts))


def drain(s, timeout_ms=5000):
    """Every part until the end; the error that ends the session, if any."""
    parts = []
    try:
        while (part := s.next_part(timeout_ms=timeout_ms)) is not None:
            parts.append(json.loads(part))
    except drelvo.DrelvoError as e:
        return parts, e
    return parts, None


def in_thread(target, *args):
    out = {}

    def run():
        try:
            out["value"] = target(*args)
        except BaseException as e:  # noqa: BLE001 - handed to the test
            out["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, out


def test_concurrent_push_and_pull_transcribe_one_utterance(service):
    service.scenario = transcribe("hello big world", extra=[{"type": "session.updated"}, "not json", b"\x00\x01"])
    opts = {"input_audio_format": {"format_type": "audio/pcm", "rate": 24000},
            "provider_options": {"openai": {"language": "fr", "include": ["item.input_audio_transcription.logprobs"]}}}
    s = session(service.base_url, opts)
    chunks = [bytes([i]) * (1000 + i) for i in range(200)] + [b""]

    def push():
        for chunk in chunks:
            s.push_audio(chunk)
        s.input_done()

    pusher, pushed = in_thread(push)
    puller, pulled = in_thread(drain, s)
    for t in (pusher, puller):
        t.join(10)
        assert not t.is_alive()
    assert "error" not in pushed
    parts, err = pulled["value"]
    assert err is None
    assert parts == [
        {"StreamStart": {"warnings": []}},
        {"TranscriptDelta": {"id": "item_1", "delta": "hello", "provider_metadata": None}},
        {"TranscriptDelta": {"id": "item_1", "delta": "big", "provider_metadata": None}},
        {"TranscriptDelta": {"id": "item_1", "delta": "world", "provider_metadata": None}},
        {"TranscriptFinal": {"id": "item_1", "text": "hello big world", "start_second": None, "end_second": None,
                             "channel_index": None, "provider_metadata": None}},
        {"Finish": {"text": "hello big world", "segments": [], "language": "fr", "duration_in_seconds": None,
                    "provider_metadata": None}},
    ]
    assert s.next_part() is None and s.next_part(timeout_ms=0) is None

    conn = service.last
    assert conn.path == "/v1/realtime?intent=transcription"
    assert conn.headers["authorization"] == f"Bearer {KEY}"
    assert "sec-websocket-protocol" not in conn.headers
    assert json.dumps(conn.session_update, separators=(",", ":")) == (
        '{"type":"session.update","session":{"type":"transcription","audio":{"input":'
        '{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-realtime-whisper",'
        '"language":"fr"},"turn_detection":null}},"include":["item.input_audio_transcription.logprobs"]}}')
    assert conn.chunks == chunks and conn.commits == 1
    assert conn.closed.wait(5)
    with pytest.raises(drelvo.OtherError, match="^audio input already finished$"):
        s.push_audio(b"late")


def test_raw_chunks_and_defaults(service):
    s = session(service.base_url, {"include_raw_chunks": True})
    s.input_done()
    s.input_done()
    parts, err = drain(s)
    assert err is None
    raw = [p["Raw"]["raw_value"]["type"] for p in parts if "Raw" in p]
    assert raw == ["conversation.item.input_audio_transcription.delta"] * 2 + [
        "conversation.item.input_audio_transcription.completed"]
    # A raw part comes before what its event causes.
    kinds = [next(iter(p)) for p in parts]
    assert kinds == ["StreamStart", "Raw", "TranscriptDelta", "Raw", "TranscriptDelta", "Raw", "TranscriptFinal",
                     "Finish"]
    assert parts[-1]["Finish"]["language"] is None
    update = service.last.session_update["session"]
    assert update["audio"]["input"]["format"] == {"type": "audio/pcm"}
    assert "include" not in update and "language" not in update["audio"]["input"]["transcription"]
    assert service.last.chunks == [] and service.last.commits == 1


def test_provider_options_a_session_cannot_carry_are_named(service):
    from openai.types.realtime import RealtimeTranscriptionSessionCreateRequestParam
    from sdk_requests import conformance
    service.scenario = transcribe("hi")
    given = {"prompt": "names of fish", "keywords": ["carp"], "languages": ["de", "en"], "language": "de",
             "temperature": 0.2, "timestampGranularities": ["word"], "responseFormat": "json",
             "chunkingStrategy": "auto", "knownSpeakerNames": ["ann"], "knownSpeakerReferences": ["data:,x"],
             "include": 3, "delay": "low"}
    s = session(service.base_url, {"provider_options": {"openai": given}})
    s.input_done()
    parts, err = drain(s)
    assert err is None
    warned = {w["Unsupported"]["feature"]: w["Unsupported"]["details"] for w in parts[0]["StreamStart"]["warnings"]}
    unsent = ["prompt", "keywords", "languages", "temperature", "timestampGranularities", "responseFormat",
              "chunkingStrategy", "knownSpeakerNames", "knownSpeakerReferences"]
    assert sorted(warned) == sorted(f"provider_options.openai.{k}" for k in unsent + ["include", "delay"])
    assert all(warned[f"provider_options.openai.{k}"] == "not taken by a live session; not sent" for k in unsent)
    update = service.last.session_update
    assert conformance(update["session"], RealtimeTranscriptionSessionCreateRequestParam) == []
    assert update["session"]["audio"]["input"]["transcription"] == {"model": "gpt-realtime-whisper", "language": "de"}
    assert "include" not in update["session"]


@pytest.mark.parametrize("events, message", [
    ([error("bad audio format")], "bad audio format"),
    # Sent as text: the SDK's type requires the message this case leaves out.
    ([json.dumps({"type": "error", "event_id": "e", "error": {"type": "x"}})], "realtime transcription error"),
    ([failed("audio unintelligible")], "audio unintelligible"),
])
def test_service_error_ends_the_session(service, events, message):
    service.scenario = answer_after_first_chunk(*events)
    s = session(service.base_url)
    s.push_audio(b"\x01\x02")
    parts, err = drain(s)
    assert parts == [{"StreamStart": {"warnings": []}}]
    assert isinstance(err, drelvo.APICallError) and str(err).endswith(": " + message)
    assert KEY not in str(err)
    assert s.next_part() is None
    assert service.last.closed.wait(5)
    with pytest.raises(drelvo.OtherError, match="^session ended$"):
        s.push_audio(b"more")


def test_service_closing_mid_session(service):
    service.scenario = close_after_update(1011, "boom")
    s = session(service.base_url)
    parts, err = drain(s)
    assert parts == [{"StreamStart": {"warnings": []}}]
    assert isinstance(err, drelvo.APICallError)
    assert "websocket closed by peer (code 1011: boom)" in str(err)
    assert s.next_part() is None
    with pytest.raises(drelvo.OtherError, match="^session ended$"):
        s.push_audio(b"x")


def test_next_part_timeout_leaves_the_session_live(service):
    service.scenario = silent
    s = session(service.base_url)
    assert json.loads(s.next_part(timeout_ms=5000)) == {"StreamStart": {"warnings": []}}
    with pytest.raises(drelvo.APITimeoutError, match="no transcription part within timeout"):
        s.next_part(timeout_ms=0)
    start = time.monotonic()
    with pytest.raises(drelvo.APITimeoutError):
        s.next_part(timeout_ms=100)
    assert time.monotonic() - start >= 0.09
    s.push_audio(b"still open")
    s.close()
    s.close()
    parts, err = drain(s)
    assert parts == []
    assert err is None or isinstance(err, drelvo.RequestAbortedError)
    assert s.next_part(timeout_ms=-5) is None
    assert service.last.closed.wait(5)


def test_close_from_a_third_thread_wakes_pusher_and_puller():
    stalled = StalledListener()
    try:
        s = session(stalled.base_url)

        def push_until_refused():
            # The model is still connecting, so the audio channel fills and
            # the push waits for room.
            for _ in range(10_000):
                s.push_audio(b"\x00" * 64)

        pusher, pushed = in_thread(push_until_refused)
        puller, pulled = in_thread(lambda: s.next_part())
        time.sleep(0.3)
        assert pusher.is_alive() and puller.is_alive()
        closer, _ = in_thread(s.close)
        for t in (closer, pusher, puller):
            t.join(5)
            assert not t.is_alive()
        assert isinstance(pushed.get("error"), drelvo.OtherError)
        assert str(pushed["error"]) in ("session ended", "audio input already finished")
        # The connect was aborted: the puller gets the abort or the end.
        assert pulled.get("value") is None
        assert "error" not in pulled or isinstance(pulled["error"], drelvo.RequestAbortedError)
        assert s.next_part() is None
    finally:
        stalled.stop()


def test_leaving_a_with_block_closes_the_session(service):
    service.scenario = silent
    with session(service.base_url) as s:
        assert json.loads(s.next_part(timeout_ms=5000)) == {"StreamStart": {"warnings": []}}
    assert service.last.closed.wait(5)
    parts, err = drain(s)
    assert parts == [] and (err is None or isinstance(err, drelvo.RequestAbortedError))
    assert s.next_part() is None


def test_dropping_the_session_ends_input_and_connection(service):
    s = session(service.base_url)
    s.push_audio(b"\x05" * 10)
    assert json.loads(s.next_part(timeout_ms=5000)) == {"StreamStart": {"warnings": []}}
    del s
    gc.collect()
    conn = service.last
    assert conn.closed.wait(5)
    assert conn.chunks == [b"\x05" * 10] and conn.commits == 1


@pytest.mark.parametrize("model_id", ["whisper-1", "gpt-realtime-whisperx", "GPT-REALTIME-WHISPER"])
def test_non_realtime_model_fails_on_first_part(service, model_id):
    s = session(service.base_url, model_id=model_id)
    with pytest.raises(drelvo.UnsupportedFunctionalityError) as info:
        s.next_part(timeout_ms=5000)
    assert str(info.value).endswith(f"streaming transcription is not supported by `{model_id}` "
                                    "(realtime models such as gpt-realtime-whisper only)")
    assert s.next_part() is None
    with pytest.raises(drelvo.OtherError, match="^session ended$"):
        s.push_audio(b"x")
    assert service.connections == []


def test_rejected_handshake_hides_the_key(service):
    service.reject_status = 401
    s = session(service.base_url, {"headers": {"X-Extra": "1"}})
    parts, err = drain(s)
    assert parts == []
    assert isinstance(err, drelvo.APICallError) and "websocket connect failed: " in str(err)
    assert KEY not in str(err) and KEY not in repr(err.args) and KEY not in str(err.response_body)
    assert service.last.headers["x-extra"] == "1"


def test_argument_errors(service):
    m = model(service.base_url)
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid opts_json: "):
        drelvo.start_transcription_session(m, "{not json")
    with pytest.raises(TypeError):
        drelvo.start_transcription_session("not a model")
    for blank in (None, "  ", "null"):
        s = drelvo.start_transcription_session(model=m, opts_json=blank)
        with pytest.raises(TypeError):
            s.push_audio(bytearray(b"x"))
        with pytest.raises(TypeError):
            s.next_part(timeout_ms=None)
        with pytest.raises(drelvo.InvalidArgumentError, match="argument 'timeout_ms' must be an integer"):
            s.next_part(timeout_ms=2**63)
        s.close()
    with pytest.raises(TypeError, match="No constructor defined for TranscriptionSession"):
        drelvo.TranscriptionSession()


def test_idle_limit_counts_from_the_last_chunk(service):
    service.scenario = silent
    s = session(service.base_url, {"timeout": {"chunk_ms": 300}})
    assert json.loads(s.next_part(timeout_ms=5000)) == {"StreamStart": {"warnings": []}}
    # Chunks more often than the limit keep the silent session alive.
    for _ in range(8):
        s.push_audio(b"\x00" * 32)
        time.sleep(0.1)
    with pytest.raises(drelvo.APITimeoutError):
        s.next_part(timeout_ms=0)
    parts, err = drain(s)
    assert parts == []
    assert isinstance(err, drelvo.APITimeoutError) and "websocket chunk idle timeout" in str(err)
    assert s.next_part() is None


@pytest.mark.parametrize("ending", ["completed", "error", "failed", "idle"])
def test_the_last_parts_come_before_the_closing_handshake(service, ending):
    """The service stops hearing the client just before the session's last
    event: the parts that end the session come at once, not once a closing
    handshake that nobody answers has given up."""
    relay = Relay(service.port)
    sent = {}

    def scenario(conn, link):
        link.until_commit()
        relay.hold_client()
        if ending != "idle":
            link.send(delta("hi"))
            link.send({"completed": completed("hi"), "error": error("bad audio"),
                       "failed": failed("unintelligible")}[ending])
        sent["at"] = time.monotonic()
        link.wait_closed()

    service.scenario = scenario
    s = session(relay.base_url, {"timeout": {"chunk_ms": 300}})
    try:
        s.input_done()
        parts, err = drain(s)
        ended = time.monotonic()
        assert ended - sent["at"] < 2, "the session waited for the closing handshake"
        kinds = [next(iter(p)) for p in parts]
        if ending == "completed":
            assert kinds == ["StreamStart", "TranscriptDelta", "TranscriptFinal", "Finish"] and err is None
        elif ending == "idle":
            assert isinstance(err, drelvo.APITimeoutError)
        else:
            assert kinds == ["StreamStart", "TranscriptDelta"] and isinstance(err, drelvo.APICallError)
        assert s.next_part(timeout_ms=1000) is None
    finally:
        s.close()
        relay.stop()


def test_a_part_that_arrives_while_ctrl_c_is_handled_is_not_lost(service):
    """The handler of the interrupt lets the service send a part and gives the
    session time to take it before the wait is left: the part is kept for
    the next call."""
    go = threading.Event()

    def scenario(conn, link):
        go.wait(10)
        link.send(delta("kept"))
        link.wait_closed()

    def handler(signum, frame):
        go.set()
        time.sleep(0.5)
        raise KeyboardInterrupt

    service.scenario = scenario
    s = session(service.base_url)
    assert json.loads(s.next_part(timeout_ms=5000)) == {"StreamStart": {"warnings": []}}
    previous = signal.signal(signal.SIGINT, handler)
    try:
        threading.Timer(0.2, _thread.interrupt_main).start()
        with pytest.raises(KeyboardInterrupt):
            s.next_part()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert json.loads(s.next_part(timeout_ms=5000))["TranscriptDelta"]["delta"] == "kept"
    s.close()


def test_a_limit_beyond_the_clock_waits_like_none(service):
    service.scenario = answer_after_first_chunk(delta("late"))
    s = session(service.base_url)
    assert json.loads(s.next_part(timeout_ms=5000)) == {"StreamStart": {"warnings": []}}
    threading.Timer(0.3, s.push_audio, (b"\x00\x01",)).start()
    assert json.loads(s.next_part(timeout_ms=2**63 - 1))["TranscriptDelta"]["delta"] == "late"
    s.close()
