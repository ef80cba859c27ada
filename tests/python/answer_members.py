"""A family's answer with one member changed: the conversation table's
answer of a family (blocking or streamed), with its finish reason or its
usage replaced wherever the service writes them, and the result's finish
reason and usage read back from either form."""

import json

import bedrock_stand_in as brk
from conversation_families import Answer

FINISH_KEYS = ("finish_reason", "stop_reason", "finishReason", "stopReason")
USAGE_KEYS = ("usage", "usageMetadata")
DROP = object()


def _replace(value, keys, new):
    """`value` with every non-null member named in `keys` set to `new` (or left out with DROP)."""
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if k in keys and v is not None:
                if new is not DROP:
                    out[k] = new
            else:
                out[k] = _replace(v, keys, new)
        return out
    if isinstance(value, (list, tuple)):
        return type(value)(_replace(v, keys, new) for v in value)
    return value


def reply(family, stream, finish=None, usage=None):
    """The family's answer "Hi" with `finish` as its finish reason and/or
    `usage` (DROP: none at all) as its usage."""
    if family.name == "bedrock":
        # Event-stream frames are bytes: written again from the parts.
        stop = finish or "end_turn"
        if stream:
            frames = brk.text_frames("Hi", stop)
            if usage is not None:
                frames[-1] = brk.event("metadata", _replace({"usage": {}, "metrics": {"latencyMs": 1}}, USAGE_KEYS, usage))
            return brk.Reply(frames=frames)
        body = brk.converse("Hi", stop)
        return brk.Reply(body=body if usage is None else _replace(body, USAGE_KEYS, usage))
    r = family.reply(Answer(text="Hi"), stream)
    for keys, new in ((FINISH_KEYS, finish), (USAGE_KEYS, usage)):
        if new is None:
            continue
        if r.body is not None:
            r.body = _replace(r.body, keys, new)
        if r.events is not None:
            r.events = _replace(r.events, keys, new)
    return r


def finish_of(model, stream):
    """The result's finish reason and usage, from a blocking call or a stream's Finish."""
    if stream:
        parts = [json.loads(p) for p in model.stream_text('"hi"')]
        errors = [p for p in parts if "Error" in p]
        assert not errors, errors
        finish = parts[-1]["Finish"]
        return finish["finish_reason"], finish["usage"]
    result = json.loads(model.generate_text('"hi"'))
    return result["finish_reason"], result["usage"]
