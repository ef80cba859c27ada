"""drelvo in four calls: generate, stream, OpenAI-shaped output, a JSON object,
all through the cache-probe trace layer, whose statistics end the run.

With OPENAI_API_KEY set it calls the OpenAI service (model from
DRELVO_DEMO_MODEL, default gpt-4o-mini). Without it, it replays the shipped
recording examples/recordings.jsonl with drelvo.mock_replay, so it works
offline; examples/record_demo.py made that recording against the local
stand-in of the service.
"""

import json
import os
import pathlib
import sys

import drelvo

RECORDINGS = pathlib.Path(__file__).resolve().parent / "recordings.jsonl"


def run(model):
    print("1. generate_text")
    result = json.loads(model.generate_text('"Say hello to drelvo in one short sentence."'))
    usage = result["usage"]
    print("  ", result["text"])
    print(f"   finish: {result['finish_reason']['unified']} | tokens in {usage['input_tokens']['total']},"
          f" out {usage['output_tokens']['total']}")

    print("2. stream_text")
    print("  ", end=" ")
    for item in model.stream_text('{"prompt": "Count from one to five in words."}'):
        part = json.loads(item)
        if "TextDelta" in part:
            print(part["TextDelta"]["delta"], end="", flush=True)
        elif "Finish" in part:
            print(f"\n   finish: {part['Finish']['finish_reason']['unified']}")

    print("3. generate_text_as_openai")
    completion = json.loads(model.generate_text_as_openai(
        '[{"role": "system", "content": "Answer in five words or fewer."},'
        ' {"role": "user", "content": "What is drelvo?"}]'))
    print("   object:", completion["object"], "| model:", completion["model"])
    print("  ", completion["choices"][0]["message"]["content"])

    print("4. generate_object")
    options = {"response_format": {"Json": {}}, "temperature": 0}
    answer = json.loads(model.generate_object(
        '"Give the capital of France as a JSON object with the keys city and country."', json.dumps(options)))
    print("  ", json.dumps(answer["object"]))


def print_trace(model):
    print("5. trace_aggregate")
    for stats in json.loads(model.trace_aggregate()):
        print(f"   {stats['provider']} {stats['model']}: {stats['requests']} calls,"
              f" {stats['input_tokens_total']} input tokens, {stats['claimed_cache_read_total']} read from cache,"
              f" time to first token p50 {stats['ttft_p50_ms']} ms, {stats['errors']} errors")


def main():
    key = os.environ.get("OPENAI_API_KEY", "").strip()
    if key:
        model_id = os.environ.get("DRELVO_DEMO_MODEL", "gpt-4o-mini")
        print(f"Calling the OpenAI service ({model_id}).")
        model = drelvo.openai(key, model_id)
    else:
        print(f"OPENAI_API_KEY is not set: replaying the recorded calls of {RECORDINGS.name}.")
        model = drelvo.mock_replay(RECORDINGS.read_text(encoding="utf-8"))
    traced = model.trace()
    try:
        run(traced)
    except drelvo.DrelvoError as e:
        print(f"\n{type(e).__name__}: {e}", file=sys.stderr)
        return 1
    print_trace(traced)
    return 0


if __name__ == "__main__":
    sys.exit(main())
