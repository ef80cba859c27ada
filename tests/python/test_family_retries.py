"""A call's `max_retries` holds for every family: with 0, a failure that the
service marks as worth retrying is reported after one request."""

import json
import time

import pytest

import drelvo
from conversation_families import FAMILIES, Answer
from openai_stand_in import Reply


def first_item(model, method, opts):
    out = getattr(model, method)('"hi"', opts)
    return json.loads(out) if method == "generate_text" else next(iter(out))


@pytest.mark.parametrize("method", ["generate_text", "stream_text"])
@pytest.mark.parametrize("family", FAMILIES.values(), ids=lambda f: f.name)
def test_max_retries_zero_sends_one_request(family, method):
    with family.stand_in() as service:
        model = family.model(service)
        service.queue(family.reply(Answer(text="Hi"), method == "stream_text"))
        first_item(model, method, None)
        service.queue(Reply(503, {"error": {"message": "busy"}}))
        with pytest.raises(drelvo.APICallError) as info:
            first_item(model, method, '{"max_retries": 0}')
        assert info.value.status == 503 and info.value.retryable
        assert len(service.received) == 2


WAIT_MS = 60


@pytest.mark.parametrize("method", ["generate_text", "stream_text"])
@pytest.mark.parametrize("family", FAMILIES.values(), ids=lambda f: f.name)
def test_the_services_wait_is_a_floor(family, method):
    """Two 429s asking for a short wait: the call takes at least both waits."""
    busy = Reply(429, {"error": {"message": "slow down"}}, headers={"retry-after-ms": str(WAIT_MS)})
    with family.stand_in() as service:
        model = family.model(service)
        for _ in range(2):
            service.queue(busy)
        service.queue(family.reply(Answer(text="Hi"), method == "stream_text"))
        started = time.monotonic()
        first_item(model, method, '{"max_retries": 2}')
        assert (time.monotonic() - started) * 1000 >= 2 * WAIT_MS
        assert len(service.received) == 3


def test_a_gemini_retry_delay_is_a_floor():
    """Gemini says how long to wait in its error's details, not in a header."""
    family = FAMILIES["google"]
    exhausted = Reply(429, {"error": {"code": 429, "message": "Quota exceeded", "status": "RESOURCE_EXHAUSTED",
                                      "details": [{"@type": "type.googleapis.com/google.rpc.RetryInfo",
                                                   "retryDelay": f"{WAIT_MS / 1000}s"}]}})
    with family.stand_in() as service:
        model = family.model(service)
        service.queue(exhausted)
        service.queue(exhausted)
        service.queue(family.reply(Answer(text="Hi"), False))
        started = time.monotonic()
        first_item(model, "generate_text", '{"max_retries": 2}')
        assert (time.monotonic() - started) * 1000 >= 2 * WAIT_MS


@pytest.mark.parametrize("family", FAMILIES.values(), ids=lambda f: f.name)
def test_a_slow_generation_is_asked_for_once(family):
    """A generation the service is still working on is never sent again for
    being slow: the caller's limit ends the call after one request, with the
    retries left unused."""
    with family.stand_in() as service:
        model = family.model(service)
        slow = family.reply(Answer(text="Hi"), False)
        slow.delay = 0.4
        service.queue(slow)
        with pytest.raises(drelvo.APITimeoutError):
            first_item(model, "generate_text", '{"max_retries": 2, "timeout": {"total_ms": 100}}')
        assert len(service.received) == 1


def rate_limited(call):
    """The call's error when a 429 asks for a wait that its time limit
    cannot hold, and how long the call took."""
    started = time.monotonic()
    with pytest.raises(drelvo.APICallError) as info:
        call({"timeout": {"total_ms": 2000}})
    return info.value, time.monotonic() - started


RATE_LIMIT = Reply(429, {"error": {"message": "Rate limit reached, try again in 30s"}}, headers={"retry-after": "30"})


@pytest.mark.parametrize("method", ["generate_text", "stream_text"])
@pytest.mark.parametrize("family", FAMILIES.values(), ids=lambda f: f.name)
def test_a_wait_past_the_time_limit_is_the_rate_limit_at_once(family, method):
    """Sleeping to the deadline would turn the rate limit into a timeout that
    says nothing of it."""
    with family.stand_in() as service:
        model = family.model(service)
        service.queue(RATE_LIMIT)
        error, took = rate_limited(lambda opts: first_item(model, method, json.dumps(dict(opts, max_retries=2))))
        assert (error.status, error.retry_ms, error.retryable) == (429, 30000, True)
        assert "Rate limit reached" in str(error)
        assert took < 1.5 and len(service.received) == 1


def test_a_media_call_past_its_time_limit_is_the_rate_limit_at_once():
    with FAMILIES["openai"].stand_in() as service:
        model = drelvo.openai_embedding("k", "text-embedding-3-small", service.base_url)
        service.queue(RATE_LIMIT)
        error, took = rate_limited(lambda opts: model.embed('["a"]', json.dumps(dict(opts, values=[]))))
        assert (error.status, error.retry_ms) == (429, 30000) and took < 1.5
        assert len(service.received) == 1
