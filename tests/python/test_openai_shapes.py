"""The chat completion and chunk writers, and the OpenAI-shaped output of
the models, produce objects that the official `openai` package's models
accept."""

import json
import pathlib
import subprocess

import pytest
from openai._models import construct_type
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import drelvo
from openai_stand_in import OpenAIStandIn, Reply

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "build" / "main" / "tests" / "tools" / "openai_samples"


def sample_lines():
    if not SAMPLES.exists():
        pytest.fail(f"{SAMPLES} is missing: build the project first (scripts/setup)")
    out = subprocess.run([str(SAMPLES)], check=True, capture_output=True, text=True, timeout=60).stdout
    return [line for line in out.splitlines() if line]


def test_every_sample_is_accepted_by_openai_models():
    lines = sample_lines()
    kinds = {"chat.completion": ChatCompletion, "chat.completion.chunk": ChatCompletionChunk}
    seen = set()
    for line in lines:
        obj = json.loads(line)
        model = kinds[obj["object"]]
        parsed = model.model_validate(obj)
        assert parsed.id == obj["id"]
        seen.add(obj["object"])
    assert seen == set(kinds)


# Answers of OpenAI-compatible services whose parts OpenAI's own shape does
# not allow as they stand: a citation without positions or title, and
# logprobs (kept by the reader as the bare token list). A finish reason
# outside OpenAI's set stays the service's own, never "stop": the openai
# package reads it as a service's answer (without checking the type).
LOGPROBS = {"content": [{"token": "Hi", "bytes": [72, 105], "logprob": -0.01, "top_logprobs": []}], "refusal": None}
ANSWERS = {
    "citation": ({"role": "assistant", "content": "See the docs.",
                  "annotations": [{"type": "url_citation", "url_citation": {"url": "https://e.x/doc"}}]}, "stop", None),
    "finish reason": ({"role": "assistant", "content": "Hi"}, "end_turn", None),
    "logprobs": ({"role": "assistant", "content": "Hi"}, "stop", LOGPROBS),
}


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


def answer_body(message, finish_reason, logprobs):
    return {"id": "chatcmpl-x", "object": "chat.completion", "created": 1, "model": "m",
            "choices": [{"index": 0, "message": message, "logprobs": logprobs, "finish_reason": finish_reason}],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}


@pytest.mark.parametrize("name", ANSWERS)
def test_openai_shaped_answers_are_accepted_by_openai_models(service, name):
    service.queue(Reply(body=answer_body(*ANSWERS[name])))
    out = drelvo.openai("k", "m", service.base_url).generate_text_as_openai('"x"')
    if name == "finish reason":
        choice = construct_type(type_=ChatCompletion, value=json.loads(out)).choices[0]
        assert choice.finish_reason == "end_turn"
        return
    choice = ChatCompletion.model_validate_json(out).choices[0]
    assert choice.finish_reason == "stop"
    if name == "citation":
        (annotation,) = choice.message.annotations
        assert annotation.url_citation.url == "https://e.x/doc"
        assert choice.message.content == "See the docs.\nhttps://e.x/doc"
    if name == "logprobs":
        assert choice.logprobs.content[0].token == "Hi"


def test_openai_shaped_chunks_are_accepted_by_openai_models(service):
    def chunk(delta, finish_reason=None):
        return {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "m",
                "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}

    service.queue(Reply(events=[chunk({"role": "assistant", "content": "Hi"}),
                                chunk({"annotations": [{"type": "url_citation", "url_citation": {"url": "https://e.x"}}]}),
                                chunk({}, "stop")]))
    out = list(drelvo.openai("k", "m", service.base_url).stream_text_as_openai('"x"'))
    chunks = [ChatCompletionChunk.model_validate_json(c) for c in out]
    assert "".join(c.choices[0].delta.content or "" for c in chunks) == "Hihttps://e.x"
    assert chunks[-1].choices[0].finish_reason == "stop"
