"""The chat completion and chunk writers produce objects that the official
`openai` package's models accept."""

import json
import pathlib
import subprocess

import pytest
from openai.types.chat import ChatCompletion, ChatCompletionChunk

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

