"""Every Python example of the README runs, each in a fresh interpreter,
against the local OpenAI stand-in, so that the manual cannot drift from the
module. The model factories are pointed at the stand-in by a prelude; what
an example prints is checked where the README promises something. A JSON
example is a prompt, sent as it stands."""

import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import drelvo
import pytest

from google_stand_in import GoogleStandIn
from openai_stand_in import OpenAIStandIn, Reply, chunk

README = Path(__file__).resolve().parents[2] / "README.md"

# Runs before each example: every factory that takes a base URL gets the
# stand-in's, unless the example gives its own.
PRELUDE = textwrap.dedent("""\
    import os
    import drelvo

    def _to_stand_in(factory):
        def call(*args, **kwargs):
            kwargs["base_url"] = kwargs.get("base_url") or os.environ["README_STAND_IN"]
            return factory(*args, **kwargs)
        return call

    for _name in ("openai", "deepseek", "azure", "provider", "create_provider", "openai_embedding", "openai_image",
                  "openai_transcription", "openai_files", "cohere_reranking", "tavily_search"):
        setattr(drelvo, _name, _to_stand_in(getattr(drelvo, _name)))
    """)


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```", README.read_text(encoding="utf-8"), re.S | re.M)


def tool_call_reply():
    call = {"id": "call_1", "type": "function", "function": {"name": "weather", "arguments": '{"city": "Paris"}'}}
    return Reply(body={
        "id": "chatcmpl-tool", "object": "chat.completion", "created": 1, "model": "gpt-4o-mini",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": None, "tool_calls": [call]},
                     "finish_reason": "tool_calls"}],
        "usage": {"prompt_tokens": 20, "completion_tokens": 5, "total_tokens": 25},
    })


def refused_key_reply():
    return Reply(status=401, body={"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}},
                 headers={"x-request-id": "req-readme"})


def embeddings_reply():
    return Reply(body={"object": "list", "model": "text-embedding-3-small", "usage": {"prompt_tokens": 4},
                       "data": [{"index": i, "embedding": [0.1] * 256} for i in range(2)]})


def image_reply():
    return Reply(body={"created": 1, "data": [{"b64_json": "SU1H"}], "usage": {"input_tokens": 3}})


def media_options_replies():
    return [
        Reply(body={"text": "bonjour"}),
        Reply(body={"id": "file-readme", "object": "file", "bytes": 18, "created_at": 1, "filename": "invoice.pdf",
                    "purpose": "assistants"}),
        Reply(body={"id": "rerank-1", "results": [{"index": 1, "relevance_score": 0.9}], "meta": {}}),
        Reply(body={"query": "Paris museums", "response_time": 0.1,
                    "results": [{"title": "Louvre", "url": "https://example.com/louvre", "content": "...",
                                 "score": 0.8}]}),
    ]


def failing_stream_reply():
    request = {"model": "gpt-4o-mini"}
    error = {"error": {"message": "overloaded", "type": "server_error"}}
    return Reply(events=[chunk(request, {"role": "assistant", "content": "One"}), error])


# The runs of the examples: what an example is recognised by, the replies
# queued before it runs, whether it must succeed, and the text its output
# must hold.
RUNS = [
    ("model.generate_text('\"Say hello\"')", [], True, "Hello from the local stand-in! You said: Say hello stop"),
    ("drelvo.create_provider(\"groq\")", [], True, "['gpt-4o-mini', 'stand-in-echo']"),
    ("\"tool_result\"", [tool_call_reply()], True, "You said: What is the weather in Paris?"),
    ("\"file_base64\"", [], True, "Does the parcel in the photo match the invoice?   []\n"
                                   "Hello from the local stand-in! You said: When was it sent?"),
    ("model.stream_text(", [], True, "You said: Count to three (stop)"),
    ("run_in_executor(", [], True, "['Hello from the local stand-in! You said: Say hello', "
     "'Hello from the local stand-in! You said: Say goodbye']\nHello from the local stand-in! You said: Count to three"),
    ("model.stream_text(", [failing_stream_reply()], False, "RuntimeError: the stream failed: {'ApiCall'"),
    ("as stream:", [], True, "first words: Hello from"),
    ("model.generate_object(", [], True, "{'city': 'Paris', 'country': 'France', 'source': 'local stand-in'}"),
    ("except drelvo.APICallError", [refused_key_reply()], True, "401 False invalid_request_error req-readme"),
    ("openai_embedding(", [embeddings_reply()], True, "2 {'tokens': 4}"),
    ("openai_image(", [image_reply()], True, "1 image"),
    ("\"top_n\"", media_options_replies(), True,
     "bonjour\n{'openai': 'file-readme'}\n[{'index': 1, 'relevance_score': 0.9}]\n['https://example.com/louvre']"),
    ("drelvo.mock_replay(", [], True, "You said: Hello, recorder\n1 traced call"),
]

# What the requests of an example must carry: the options it shows reach the
# service.
SENT = {
    "\"top_n\"": [b'name="language"\r\n\r\nfr', b'filename="invoice.pdf"', b'"top_n":1', b'"max_results":3'],
}


def runs():
    blocks = python_blocks()
    for marker, replies, succeeds, expected in RUNS:
        found = [b for b in blocks if marker in b]
        assert len(found) == 1, f"{marker!r} is in {len(found)} README examples"
        yield pytest.param(found[0], replies, succeeds, expected, SENT.get(marker, []),
                           id=f"{marker[:30]}-{len(replies)}")


def test_every_example_runs():
    ran = {b for marker, *_ in RUNS for b in python_blocks() if marker in b}
    assert ran == set(python_blocks())


@pytest.mark.parametrize("block,replies,succeeds,expected,sent", list(runs()))
def test_readme_example(block, replies, succeeds, expected, sent, tmp_path):
    with OpenAIStandIn() as server:
        for reply in replies:
            server.queue(reply)
        env = dict(os.environ, README_STAND_IN=server.base_url, GROQ_API_KEY="stand-in-key")
        for name in ("OPENAI_API_KEY", "DRELVO_LOG", "DRELVO_LOG_LEVEL"):
            env.pop(name, None)
        script = tmp_path / "example.py"
        script.write_text(PRELUDE + block, encoding="utf-8")
        # Files the examples read.
        (tmp_path / "invoice.pdf").write_bytes(b"%PDF-1.4\n%invoice\n")
        (tmp_path / "hello.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt ")
        run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env, timeout=60,
                             cwd=tmp_path)
        assert (run.returncode == 0) == succeeds, run.stdout + run.stderr
        assert expected in run.stdout + run.stderr
        assert server.received, "the example never reached the stand-in"
        assert server.replies.empty(), "the example did not take every queued reply"
        bodies = b"\n".join(r.body for r in server.received)
        for piece in sent:
            assert piece in bodies, f"{piece!r} was not sent"


def test_json_examples_are_prompts_the_module_sends():
    # The one JSON example is a prompt with a video, which Gemini takes.
    blocks = re.findall(r"^```json\n(.*?)^```", README.read_text(encoding="utf-8"), re.S | re.M)
    assert blocks
    with GoogleStandIn() as server:
        model = drelvo.google("key", "gemini-2.5-flash", server.base_url)
        for block in blocks:
            assert json.loads(model.generate_text(block))["warnings"] == []
        assert len(server.received) == len(blocks)
