"""A call's `max_retries` holds for every family: with 0, a failure that the
service marks as worth retrying is reported after one request."""

import json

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
