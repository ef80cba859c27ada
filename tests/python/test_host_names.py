"""The transport's main roads with the stand-in reached by address and by a
host name the system resolver maps to it, as real services are reached:
blocking calls on a kept connection and on a new connection each, a retry,
streams read whole and dropped, a media call and a live session. Every call
has a short time limit, so that a socket the transport loses shows as a
failure rather than as a slow pass."""

import json

import pytest

import drelvo
from host_names import by_host
from openai_stand_in import OpenAIStandIn, Reply, completion
from realtime_stand_in import RealtimeStandIn

LIMIT = {"timeout": {"total_ms": 3000}}


def options(**more):
    return json.dumps({**LIMIT, "max_retries": 0, **more})


def text_of(model, **more):
    return json.loads(model.generate_text('"hi"', options(**more)))["text"]


@pytest.fixture
def service():
    with OpenAIStandIn() as stand_in:
        yield stand_in


def blocking_calls_on_one_connection(service, host):
    model = drelvo.openai("k", "m", by_host(service.base_url, host))
    assert [text_of(model) for _ in range(5)] == ["Hello from the local stand-in! You said: hi"] * 5
    assert len({r.client_port for r in service.received}) == 1


def a_new_connection_and_model_per_call(service, host):
    for _ in range(4):
        service.queue(Reply(body=completion({}, "closing"), headers={"Connection": "close"}))
        assert text_of(drelvo.openai("k", "m", by_host(service.base_url, host))) == "closing"
    assert len({r.client_port for r in service.received}) == 4


def a_retry(service, host):
    service.queue(Reply(status=503, body={"error": {"message": "busy"}}, headers={"retry-after-ms": "0"}))
    model = drelvo.openai("k", "m", by_host(service.base_url, host))
    assert text_of(model, max_retries=1).endswith("You said: hi")
    assert len(service.received) == 2


def streams_read_whole_and_dropped(service, host):
    model = drelvo.openai("k", "m", by_host(service.base_url, host))
    tick = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "m",
            "choices": [{"index": 0, "delta": {"content": "tick"}, "finish_reason": None}]}
    for _ in range(3):
        parts = [json.loads(p) for p in model.stream_text('"hi"', options())]
        assert "Finish" in parts[-1] and parts[-1]["Finish"]["finish_reason"]["unified"] == "stop"
        service.queue(Reply(events=[tick], delay=0.01, forever=True))
        it = model.stream_text('"hi"', options())
        assert any("tick" in next(it) for _ in range(4))
        it.close()
        assert service.stream_dropped.wait(3)
        service.stream_dropped.clear()
    assert text_of(model).endswith("You said: hi")


def a_media_call(service, host):
    service.queue(Reply(body={"object": "list", "data": [{"object": "embedding", "index": 0, "embedding": [0.5]}],
                              "model": "m", "usage": {"prompt_tokens": 1, "total_tokens": 1}}))
    embedder = drelvo.openai_embedding("k", "m", by_host(service.base_url, host))
    result = json.loads(embedder.embed('["a"]', json.dumps({"values": [], **LIMIT})))
    assert result["embeddings"] == [[0.5]]


ROADS = {
    "blocking calls on one connection": blocking_calls_on_one_connection,
    "a new connection and model per call": a_new_connection_and_model_per_call,
    "a retry": a_retry,
    "streams read whole and dropped": streams_read_whole_and_dropped,
    "a media call": a_media_call,
}


@pytest.mark.parametrize("road", ROADS)
def test_roads(service, reach_host, road):
    ROADS[road](service, reach_host)


def test_live_sessions(reach_host):
    stand_in = RealtimeStandIn(host=reach_host)
    try:
        model = drelvo.openai_transcription("k", "gpt-realtime-whisper", stand_in.base_url)
        for _ in range(2):
            with drelvo.start_transcription_session(model, json.dumps(LIMIT)) as session:
                session.push_audio(b"\0" * 64)
                session.input_done()
                last = None
                while (part := session.next_part(timeout_ms=3000)) is not None:
                    last = json.loads(part)
            assert last["Finish"]["text"] == "hello world"
    finally:
        stand_in.stop()
