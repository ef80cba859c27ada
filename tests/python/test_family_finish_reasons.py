"""Every finish reason each service's SDK lists has a deliberate unified
reason, blocking and streamed, and the raw text is kept. A reason that an
SDK adds later fails the table until it is mapped."""

import json
import typing

import pytest
from openai._models import construct_type
from openai.lib.streaming.chat import ChatCompletionStreamState
from openai.types.chat import ChatCompletion, ChatCompletionChunk

from answer_members import finish_of, reply
from conversation_families import FAMILIES

OPENAI = {"stop": "stop", "length": "length", "tool_calls": "tool-calls", "content_filter": "content-filter",
          "function_call": "tool-calls"}

REASONS = {
    "openai": OPENAI,
    "azure": OPENAI,
    "xai": OPENAI,
    "anthropic": {"end_turn": "stop", "max_tokens": "length", "stop_sequence": "other", "tool_use": "tool-calls",
                  "pause_turn": "other", "refusal": "content-filter", "model_context_window_exceeded": "length"},
    "google": {"FINISH_REASON_UNSPECIFIED": "other", "STOP": "stop", "MAX_TOKENS": "length",
               "SAFETY": "content-filter", "RECITATION": "content-filter", "LANGUAGE": "content-filter",
               "OTHER": "other", "BLOCKLIST": "content-filter", "PROHIBITED_CONTENT": "content-filter",
               "SPII": "content-filter", "MALFORMED_FUNCTION_CALL": "error", "IMAGE_SAFETY": "content-filter",
               "IMAGE_PROHIBITED_CONTENT": "content-filter", "IMAGE_OTHER": "other", "NO_IMAGE": "other",
               "IMAGE_RECITATION": "content-filter", "UNEXPECTED_TOOL_CALL": "error", "TOO_MANY_TOOL_CALLS": "error",
               "MISSING_THOUGHT_SIGNATURE": "error", "MALFORMED_RESPONSE": "error", "ESCALATION": "content-filter",
               "PUP_LIMITED_DISABLED": "error", "CONTINUATION": "length", "MODEL_ARMOR": "content-filter"},
    "bedrock": {"end_turn": "stop", "tool_use": "tool-calls", "max_tokens": "length", "stop_sequence": "stop",
                "guardrail_intervened": "content-filter", "content_filtered": "content-filter",
                "malformed_model_output": "error", "malformed_tool_use": "error",
                "model_context_window_exceeded": "length"},
    "cohere": {"COMPLETE": "stop", "STOP_SEQUENCE": "stop", "MAX_TOKENS": "length", "TOOL_CALL": "tool-calls",
               "ERROR": "error", "TIMEOUT": "error"},
    "mistral": {"stop": "stop", "length": "length", "model_length": "length", "error": "error",
                "tool_calls": "tool-calls"},
}
REASONS["anthropic_aws"] = REASONS["anthropic"]
REASONS["vertex"] = REASONS["google"]


def _literals(tp):
    """The strings of a Literal, or of the Literals in a Union."""
    if typing.get_origin(tp) is typing.Literal:
        return set(typing.get_args(tp))
    return set().union(*(_literals(a) for a in typing.get_args(tp)))


def sdk_reasons(family):
    """The reasons the family's SDK lists, read from its own types."""
    if family in ("openai", "azure", "xai"):
        from openai.types.chat.chat_completion import Choice
        return _literals(Choice.model_fields["finish_reason"].annotation)
    if family in ("anthropic", "anthropic_aws"):
        from anthropic.types import StopReason
        return _literals(StopReason)
    if family in ("google", "vertex"):
        from google.genai import types
        return {r.value for r in types.FinishReason}
    if family == "bedrock":
        import botocore.session
        return set(botocore.session.get_session().get_service_model("bedrock-runtime").shape_for("StopReason").enum)
    if family == "cohere":
        from cohere.types import ChatFinishReason
        return _literals(ChatFinishReason)
    from mistralai.client.models.chatcompletionchoice import ChatCompletionChoiceFinishReason
    return _literals(ChatCompletionChoiceFinishReason)


@pytest.mark.parametrize("family", FAMILIES.values(), ids=lambda f: f.name)
def test_every_reason_of_the_sdk_is_mapped(family):
    assert set(REASONS[family.name]) == sdk_reasons(family.name)
    with family.stand_in() as server:
        model = family.model(server)
        for stream in (False, True):
            for raw, unified in REASONS[family.name].items():
                server.queue(reply(family, stream, finish=raw))
                reason, _ = finish_of(model, stream)
                assert reason == {"unified": unified, "raw": raw}, (raw, "streamed" if stream else "blocking")


# Reasons of OpenAI-compatible services that the openai package does not
# list, with what the OpenAI-shaped outputs make of them: never "stop" for
# an answer that did not end as it should.
COMPATIBLE = {
    # DeepSeek: the answer was cut for want of capacity.
    "insufficient_system_resource": ("error", "error"),
}


@pytest.mark.parametrize("raw", COMPATIBLE)
def test_reasons_of_compatible_services(raw):
    unified, shaped = COMPATIBLE[raw]
    family = FAMILIES["openai"]
    with family.stand_in() as server:
        model = family.model(server)
        for stream in (False, True):
            server.queue(reply(family, stream, finish=raw))
            reason, _ = finish_of(model, stream)
            assert reason == {"unified": unified, "raw": raw}, "streamed" if stream else "blocking"

        # Read as the openai package reads a service's bytes.
        server.queue(reply(family, False, finish=raw))
        completion = construct_type(type_=ChatCompletion, value=json.loads(model.generate_text_as_openai('"hi"')))
        assert completion.choices[0].finish_reason == shaped
        server.queue(reply(family, True, finish=raw))
        state = ChatCompletionStreamState()
        for chunk in model.stream_text_as_openai('"hi"'):
            state.handle_chunk(construct_type(type_=ChatCompletionChunk, value=json.loads(chunk)))
        assert state.get_final_completion().choices[0].finish_reason == shaped
