"""A call's headers meet the model's own by name whatever the case of either:
the call's value replaces the model's line, and no name is sent twice."""

import json

import pytest

from conversation_families import FAMILIES, Answer

# Lines the HTTP layer writes itself.
OWN_LINES = {"host", "accept", "content-length", "content-type"}
# Lines whose value the model settles last: the SigV4 signer's, Azure's client name.
SETTLED = {("bedrock", "authorization"), ("bedrock", "x-amz-date"), ("bedrock", "x-amz-content-sha256"),
           ("azure", "user-agent")}


@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
@pytest.mark.parametrize("family", FAMILIES.values(), ids=lambda f: f.name)
def test_a_call_header_in_another_case_replaces_the_models_own(family, stream):
    with family.stand_in() as service:
        model = family.model(service)
        service.queue(family.reply(Answer(text="Hi"), False))
        model.generate_text('"hi"')
        names = [n.lower() for n, _ in service.received[-1].header_lines if n.lower() not in OWN_LINES]
        assert names, "the model sent no header of its own"
        headers = {n.upper(): f"call-{n}" for n in names}
        service.queue(family.reply(Answer(text="Hi"), stream))
        call = model.consume_stream_text if stream else model.generate_text
        call('"hi"', json.dumps({"headers": headers}))
        sent = [(n.lower(), v) for n, v in service.received[-1].header_lines]
        for name in names:
            values = [v for n, v in sent if n == name]
            assert len(values) == 1, f"{name} sent {len(values)} times"
            if (family.name, name) not in SETTLED:
                assert values == [f"call-{name}"], name
