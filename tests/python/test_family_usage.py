"""Usage reads alike in every family, blocking and streamed: input total,
no-cache, cache-read and cache-write; output total, text and reasoning. A
count the service does not give stays unknown, never a definite 0. Each
usage is one the service's SDK reads as its own usage type."""

import pytest
from openai.lib.streaming.chat import ChatCompletionStreamState
from openai.types.chat import ChatCompletion, ChatCompletionChunk

from answer_members import DROP, finish_of, reply
from conversation_families import FAMILIES

OPENAI = {"prompt_tokens": 100, "completion_tokens": 30, "total_tokens": 130,
          "prompt_tokens_details": {"cached_tokens": 40}, "completion_tokens_details": {"reasoning_tokens": 10}}
OPENAI_READ = ({"total": 100, "no_cache": 60, "cache_read": 40}, {"total": 30, "text": 20, "reasoning": 10})
UNKNOWN = ({"total": None}, {"total": None})
# Compatible servers that leave out a count: the SDK reads such answers too,
# though its type asks for every count. Without the details the cache read and
# the reasoning are unknown, and so are the no-cache and text counts.
OPENAI_PARTIAL = [({"completion_tokens": 5, "total_tokens": 5}, ({"total": None}, {"total": 5})),
                  ({"prompt_tokens": 7, "total_tokens": 7}, ({"total": 7}, {"total": None})),
                  ({"prompt_tokens": 7, "completion_tokens": 5, "total_tokens": 12}, ({"total": 7}, {"total": 5})),
                  ({"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0,
                    "prompt_tokens_details": {"cached_tokens": 0}, "completion_tokens_details": {"reasoning_tokens": 0}},
                   ({"total": 0, "no_cache": 0, "cache_read": 0}, {"total": 0, "text": 0, "reasoning": 0}))]
ANTHROPIC = {"input_tokens": 50, "cache_creation_input_tokens": 20, "cache_read_input_tokens": 30, "output_tokens": 15}
ANTHROPIC_READ = ({"total": 100, "no_cache": 50, "cache_read": 30, "cache_write": 20}, {"total": 15})
# Cache counts left out are no cache use; an input count left out is unknown.
ANTHROPIC_ROWS = [(ANTHROPIC, ANTHROPIC_READ),
                  ({"input_tokens": 50, "output_tokens": 15},
                   ({"total": 50, "no_cache": 50, "cache_read": 0, "cache_write": 0}, {"total": 15})),
                  ({"output_tokens": 15}, ({"total": None, "cache_read": 0, "cache_write": 0}, {"total": 15}))]
GEMINI = {"promptTokenCount": 120, "cachedContentTokenCount": 20, "candidatesTokenCount": 30,
          "thoughtsTokenCount": 12, "totalTokenCount": 162}
GEMINI_READ = ({"total": 120, "no_cache": 100, "cache_read": 20}, {"total": 42, "text": 30, "reasoning": 12})

ROWS = {
    "openai": [(OPENAI, OPENAI_READ), (DROP, UNKNOWN), *OPENAI_PARTIAL],
    "azure": [(OPENAI, OPENAI_READ), *OPENAI_PARTIAL[:2]],
    # xAI counts reasoning apart from the completion.
    "xai": [(OPENAI, ({"total": 100, "no_cache": 60, "cache_read": 40}, {"total": 40, "text": 30, "reasoning": 10})),
            (DROP, UNKNOWN),
            ({"completion_tokens": 5, "total_tokens": 5},
             ({"total": None, "cache_read": 0}, {"total": 5, "text": 5, "reasoning": 0})),
            ({"prompt_tokens": 7, "total_tokens": 7},
             ({"total": 7, "no_cache": 7, "cache_read": 0}, {"total": None, "reasoning": 0}))],
    "anthropic": ANTHROPIC_ROWS,
    "anthropic_aws": ANTHROPIC_ROWS,
    # The service leaves out counts of 0.
    "google": [(GEMINI, GEMINI_READ),
               ({"promptTokenCount": 10, "candidatesTokenCount": 4, "totalTokenCount": 14},
                ({"total": 10, "no_cache": 10, "cache_read": 0}, {"total": 4}))],
    "vertex": [(GEMINI, GEMINI_READ)],
    # Cache counts are left out when no cache was used.
    "bedrock": [({"inputTokens": 50, "outputTokens": 15, "totalTokens": 95, "cacheReadInputTokens": 20,
                  "cacheWriteInputTokens": 10},
                 ({"total": 80, "no_cache": 50, "cache_read": 20, "cache_write": 10}, {"total": 15, "text": 15})),
                ({"inputTokens": 50, "outputTokens": 15, "totalTokens": 65},
                 ({"total": 50, "no_cache": 50, "cache_read": 0, "cache_write": 0}, {"total": 15, "text": 15})),
                ({"outputTokens": 15, "totalTokens": 15},
                 ({"total": None, "cache_read": 0, "cache_write": 0}, {"total": 15, "text": 15}))],
    "cohere": [({"billed_units": {"input_tokens": 40, "output_tokens": 20},
                 "tokens": {"input_tokens": 100, "output_tokens": 20}, "cached_tokens": 60},
                ({"total": 100, "no_cache": 40, "cache_read": 60}, {"total": 20})),
               ({"billed_units": {"input_tokens": 100, "output_tokens": 20},
                 "tokens": {"input_tokens": 100, "output_tokens": 20}, "cached_tokens": 0},
                ({"total": 100, "no_cache": 100, "cache_read": 0}, {"total": 20})),
               # Without a cached count, the part that missed the cache is unknown.
               ({"billed_units": {"input_tokens": 100, "output_tokens": 20},
                 "tokens": {"input_tokens": 100, "output_tokens": 20}},
                ({"total": 100}, {"total": 20})),
               ({"tokens": {"output_tokens": 20}}, ({"total": None}, {"total": 20}))],
    # The service's schema makes a count left out 0, the details' cached count too.
    "mistral": [({"prompt_tokens": 11, "completion_tokens": 6, "total_tokens": 17,
                  "prompt_tokens_details": {"cached_tokens": 3}},
                 ({"total": 11, "no_cache": 8, "cache_read": 3}, {"total": 6})),
                ({"prompt_tokens": 11, "completion_tokens": 6, "total_tokens": 17, "prompt_tokens_details": {}},
                 ({"total": 11, "no_cache": 11, "cache_read": 0}, {"total": 6})),
                ({"prompt_tokens": 11, "completion_tokens": 6, "total_tokens": 17}, ({"total": 11}, {"total": 6})),
                ({"completion_tokens": 6, "total_tokens": 6}, ({"total": 0}, {"total": 6}))],
}

# Counts the SDK's type asks for that a row leaves out: such a row is read
# the way the SDK reads an answer, without checking the type.
REQUIRED = {"openai": ("prompt_tokens", "completion_tokens"), "azure": ("prompt_tokens", "completion_tokens"),
            "xai": ("prompt_tokens", "completion_tokens"), "anthropic": ("input_tokens", "output_tokens"),
            "anthropic_aws": ("input_tokens", "output_tokens"), "bedrock": ("inputTokens", "outputTokens")}


def sdk_usage(family, usage):
    """The usage read by the family's SDK as its own type; unknown members would fail."""
    partial = any(key not in usage for key in REQUIRED.get(family, ()))
    if family in ("openai", "azure", "xai"):
        from openai._models import construct_type
        from openai.types import CompletionUsage
        if partial:
            return construct_type(type_=CompletionUsage, value=usage)
        return CompletionUsage.model_validate(usage, strict=True)
    if family in ("anthropic", "anthropic_aws"):
        from anthropic._models import construct_type
        from anthropic.types import Usage
        if partial:
            return construct_type(type_=Usage, value=usage)
        return Usage.model_validate(usage, strict=True)
    if family in ("google", "vertex"):
        from google.genai import types
        read = types.GenerateContentResponseUsageMetadata._from_response(response=usage, kwargs={})
        assert read.prompt_token_count == usage["promptTokenCount"]
        return read
    if family == "bedrock":
        import botocore.session
        from botocore.validate import ParamValidator
        shape = botocore.session.get_session().get_service_model("bedrock-runtime").shape_for("TokenUsage")
        report = ParamValidator().validate(usage, shape)
        assert partial or not report.has_errors(), report.generate_report()
        return usage
    if family == "cohere":
        from cohere.types import Usage
        read = Usage.model_validate(usage)
        assert read.cached_tokens == usage.get("cached_tokens")
        return read
    from mistralai.client.models import UsageInfo
    read = UsageInfo.model_validate(usage)
    assert read.prompt_tokens == usage.get("prompt_tokens", 0)
    return read


def test_every_family_has_rows():
    assert set(ROWS) == set(FAMILIES)


CASES = [(FAMILIES[name], usage, read) for name, rows in ROWS.items() for usage, read in rows]


@pytest.mark.parametrize("family, usage, read", CASES, ids=[f"{f.name}-{i}" for i, (f, _, _) in enumerate(CASES)])
def test_usage(family, usage, read):
    if usage is not DROP:
        sdk_usage(family.name, usage)
    with family.stand_in() as server:
        model = family.model(server)
        for stream in (False, True):
            server.queue(reply(family, stream, usage=usage))
            _, got = finish_of(model, stream)
            assert (got["input_tokens"], got["output_tokens"]) == read, "streamed" if stream else "blocking"


@pytest.mark.parametrize("usage, counts", [(DROP, None), (OPENAI, (100, 30))], ids=["none sent", "sent"])
def test_the_openai_shapes_claim_no_counts_they_were_not_given(usage, counts):
    """A compatible service that sends no usage (vLLM, Ollama): the
    OpenAI-shaped answer has "usage" null and the stream no usage, as the
    openai package's types allow, rather than counts of 0."""
    family = FAMILIES["openai"]
    with family.stand_in() as server:
        model = family.model(server)
        server.queue(reply(family, False, usage=usage))
        completion = ChatCompletion.model_validate_json(model.generate_text_as_openai('"hi"'))
        got = completion.usage and (completion.usage.prompt_tokens, completion.usage.completion_tokens)
        assert got == counts
        server.queue(reply(family, True, usage=usage))
        state = ChatCompletionStreamState()
        for chunk in model.stream_text_as_openai('"hi"'):
            state.handle_chunk(ChatCompletionChunk.model_validate_json(chunk))
        final = state.get_final_completion()
        assert (final.usage and (final.usage.prompt_tokens, final.usage.completion_tokens)) == counts
