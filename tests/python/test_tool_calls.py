"""Tool calls read alike on every road. One table of answers with tool
calls, run against every family's stand-in, blocking and streamed: the
module's own result gives the same calls (the service's ids, names,
inputs) both ways, and the OpenAI-shaped answer gives the same calls both
ways, judged by the `openai` package's own accumulation of the chunks, with
arguments that are always one JSON text. A call the service gave no id
gets one of its own, never the same in two answers. Then the streams that
leave a call unfinished."""

import json
import re

import pytest
from openai.lib.streaming.chat import ChatCompletionStreamState
from openai.types.chat import ChatCompletionChunk

import anthropic_stand_in as ant
import bedrock_stand_in as brk
import mistral_stand_in as mis
from openai_stand_in import Reply
from conversation_families import FAMILIES, Answer, ArgumentText
from stream_families import served, stand_ins  # noqa: F401 (fixtures)

WEATHER = {"type": "function", "name": "weather", "description": "Weather of a city",
           "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}}}
OPTIONS = json.dumps({"tools": [WEATHER], "max_retries": 0})
ASK = [{"role": "user", "content": "Weather in Paris and Lyon?"}]

# Services whose calls may come without an id, and those whose arguments are text.
IDLESS = {"google", "vertex", "mistral"}
TEXT_ARGUMENTS = {"openai", "azure", "xai", "mistral", "cohere"}


class Case:
    def __init__(self, name, calls, applies=lambda family: True):
        self.name = name
        self.answer = Answer(calls=calls)
        self.applies = applies

    def __repr__(self):
        return self.name


CASES = [
    Case("two calls", [("call_1", "weather", {"city": "Paris"}), ("call_2", "weather", {"city": "Lyon"})]),
    Case("no arguments", [("call_1", "weather", {})]),
    Case("ids left out", [(None, "weather", {"city": "Paris"}), (None, "weather", {"city": "Lyon"})],
         lambda family: family in IDLESS),
    Case("arguments that are no JSON", [("call_1", "weather", ArgumentText("Paris, tomorrow"))],
         lambda family: family in TEXT_ARGUMENTS),
]


def calls_of(result):
    return [(c["tool_call_id"], c["tool_name"], c["input"]) for c in result["tool_calls"]]


def without_generated_ids(calls, answer):
    """The calls with the ids the module made (for calls the service sent
    without one) left out, and those ids."""
    kept = [(i if given[0] else None, n, a) for (i, n, a), given in zip(calls, answer.calls)]
    return kept, [i for (i, _, _), given in zip(calls, answer.calls) if not given[0]]


def openai_calls(calls):
    """(id, name, arguments read as JSON) of the `openai` package's calls;
    each arguments text must be one JSON text."""
    return [(c.id, c.function.name, json.loads(c.function.arguments)) for c in calls or []]


def run(server, family, model, method, answer, stream):
    server.queue(family.reply(answer, stream))
    return getattr(model, method)(json.dumps(ASK), OPTIONS)


@pytest.mark.parametrize("family, case", [pytest.param(FAMILIES[f], c, id=f"{f}-{c.name}")
                                          for f in FAMILIES for c in CASES if c.applies(f)])
def test_tool_calls_read_alike(family, case, served):
    model = family.model(served)
    blocking = json.loads(run(served, family, model, "generate_text", case.answer, False))
    streamed = json.loads(run(served, family, model, "consume_stream_text", case.answer, True))
    calls = calls_of(blocking)
    kept, made = without_generated_ids(calls, case.answer)
    assert without_generated_ids(calls_of(streamed), case.answer)[0] == kept
    assert [name for _, name, _ in calls] == [name for _, name, _ in case.answer.calls]
    ids = [i for i, _, _ in calls]
    assert all(ids) and len(set(ids)) == len(ids), ids
    assert [i for i, _, _ in case.answer.calls if i] == [i for i, given in zip(ids, case.answer.calls) if given[0]]

    completion = json.loads(run(served, family, model, "generate_text_as_openai", case.answer, False))
    state = ChatCompletionStreamState()
    for chunk in run(served, family, model, "stream_text_as_openai", case.answer, True):
        state.handle_chunk(ChatCompletionChunk.model_validate_json(chunk))
    shaped = [openai_calls(state.get_final_completion().choices[0].message.tool_calls),
              [(c["id"], c["function"]["name"], json.loads(c["function"]["arguments"]))
               for c in completion["choices"][0]["message"]["tool_calls"]]]
    for other in shaped:
        assert without_generated_ids(other, case.answer)[0] == kept
        made += without_generated_ids(other, case.answer)[1]
    made += without_generated_ids(calls_of(streamed), case.answer)[1]
    assert len(set(made)) == len(made), f"a generated id came twice: {made}"

    # The next turn sends every call back with its result under one id,
    # in a form the service takes.
    messages = ASK + blocking["response_messages"] + [{"role": "tool", "content": [
        {"type": "tool_result", "tool_call_id": i, "tool_name": name, "result": {"sky": "sunny"}}
        for i, name, _ in calls]}]
    served.queue(family.reply(Answer(text="Sunny."), False))
    model.generate_text(json.dumps(messages), OPTIONS)
    request = family.received(served)[-1]
    family.check(request)
    sent = json.dumps(request.body)
    for i, (given, _, _) in zip(ids, case.answer.calls):
        assert sent.count(json.dumps(i)) >= 2, f"call {i} and its result not paired in {sent}"
        if given is None and family.name == "mistral":
            assert re.fullmatch(r"[A-Za-z0-9]{9}", i), i  # the only id form Mistral takes back


# ---------------------------------------------------------------------------
# Streams that leave a call unfinished, or give it in pieces.

def anthropic_cut():
    tool = {"type": "tool_use", "id": "toolu_1", "name": "weather", "input": {}}
    return ant.Reply(events=[
        ant.message_start(),
        ant.block_start(0, {"type": "text", "text": ""}),
        ant.delta(0, {"type": "text_delta", "text": "Let me look."}),
        ant.block_stop(0),
        ant.block_start(1, tool),
        ant.delta(1, {"type": "input_json_delta", "partial_json": '{"city": "Pa'}),
        ant.message_delta("max_tokens"),
        ant.MESSAGE_STOP])


def bedrock_cut():
    return brk.Reply(frames=[
        brk.event("messageStart", {"role": "assistant"}),
        brk.event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": "Let me look."}}),
        brk.event("contentBlockStop", {"contentBlockIndex": 0}),
        brk.event("contentBlockStart", {"contentBlockIndex": 1,
                                        "start": {"toolUse": {"toolUseId": "tooluse_1", "name": "weather"}}}),
        brk.event("contentBlockDelta", {"contentBlockIndex": 1, "delta": {"toolUse": {"input": '{"city": "Pa'}}}),
        brk.event("messageStop", {"stopReason": "max_tokens"}),
        brk.event("metadata", {"usage": {"inputTokens": 7, "outputTokens": 3, "totalTokens": 10},
                               "metrics": {"latencyMs": 1}})])


@pytest.mark.parametrize("family, reply", [pytest.param(FAMILIES[f], r, id=f)
                                           for f, r in [("anthropic", anthropic_cut), ("anthropic_aws", anthropic_cut),
                                                        ("bedrock", bedrock_cut)]])
def test_a_call_cut_by_the_token_limit_is_no_call(family, reply, served):
    """A tool input that never completed ends without a call, on every road;
    the answer says it stopped at the limit."""
    model = family.model(served)
    served.queue(reply())
    parts = [json.loads(p) for p in model.stream_text(json.dumps(ASK), OPTIONS)]
    kinds = [next(iter(p)) for p in parts]
    assert "ToolInputStart" in kinds and "ToolInputEnd" in kinds and "ToolCall" not in kinds
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "length"

    served.queue(reply())
    result = json.loads(model.consume_stream_text(json.dumps(ASK), OPTIONS))
    assert result["tool_calls"] == [] and result["finish_reason"]["unified"] == "length"
    assert result["text"] == "Let me look."

    served.queue(reply())
    state = ChatCompletionStreamState()
    for chunk in model.stream_text_as_openai(json.dumps(ASK), OPTIONS):
        state.handle_chunk(ChatCompletionChunk.model_validate_json(chunk))
    choice = state.current_completion_snapshot.choices[0]  # the final one refuses "length"
    assert not choice.message.tool_calls and choice.finish_reason == "length"


@pytest.mark.parametrize("family", [FAMILIES["mistral"]], ids=["mistral"])
def test_mistral_calls_split_over_deltas_are_joined_by_index(family, served):
    """Later deltas of a call carry its index and no id; a call the service
    gave no id gets one of the form it takes back."""
    model = family.model(served)

    def call(index, arguments, **named):
        return {"index": index, "function": {"name": named.get("name", ""), "arguments": arguments},
                **({"id": named["id"]} if "id" in named else {})}

    served.queue(mis.Reply(events=[
        mis.chunk({"role": "assistant", "content": ""}),
        mis.chunk({"tool_calls": [call(0, '{"city":', id="Ab3dE5gH7", name="weather")]}),
        mis.chunk({"tool_calls": [call(1, "", name="weather")]}),
        mis.chunk({"tool_calls": [call(0, ' "Paris"}')]}),
        mis.chunk({"tool_calls": [call(1, '{"city": "Lyon"}')]}),
        mis.chunk({"content": ""}, "tool_calls", usage=mis.USAGE)]))
    result = json.loads(model.consume_stream_text(json.dumps(ASK), OPTIONS))
    (given, made) = calls_of(result)
    assert given == ("Ab3dE5gH7", "weather", {"city": "Paris"})
    assert made[1:] == ("weather", {"city": "Lyon"}) and re.fullmatch(r"[A-Za-z0-9]{9}", made[0]), made
    assert result["finish_reason"]["unified"] == "tool-calls"


@pytest.mark.parametrize("family", [FAMILIES["openai"]], ids=["openai"])
def test_calls_without_index_are_told_apart_by_id(family, served):
    """Gemini's OpenAI-compatible endpoint sends calls without `index`: a
    delta that names another id starts another call, one without an id
    goes on with the call before it."""
    model = family.model(served)

    def chunk(delta, finish_reason=None):
        return {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "gemini-2.5-flash",
                "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}

    def call(arguments, id=None, name=None):
        function = {"arguments": arguments, **({"name": name} if name else {})}
        return {**({"id": id, "type": "function"} if id else {}), "function": function}

    events = [chunk({"role": "assistant", "tool_calls": [call('{"city":', "call_1", "weather")]}),
              chunk({"tool_calls": [call(' "Paris"}')]}),
              chunk({"tool_calls": [call('{"city": "Rome"}', "call_2", "weather"),
                                    call('{"city": "Lyon"}', "call_3", "weather")]}),
              chunk({}, "tool_calls")]
    want = [("call_1", "weather", {"city": "Paris"}), ("call_2", "weather", {"city": "Rome"}),
            ("call_3", "weather", {"city": "Lyon"})]
    served.queue(Reply(events=events))
    assert calls_of(json.loads(model.consume_stream_text(json.dumps(ASK), OPTIONS))) == want
    served.queue(Reply(events=events))
    state = ChatCompletionStreamState()
    for c in model.stream_text_as_openai(json.dumps(ASK), OPTIONS):
        state.handle_chunk(ChatCompletionChunk.model_validate_json(c))
    assert openai_calls(state.get_final_completion().choices[0].message.tool_calls) == want
