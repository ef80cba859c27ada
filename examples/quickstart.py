"""drelvo in four calls: generate, stream, OpenAI-shaped output, a JSON object.

With OPENAI_API_KEY set it calls the OpenAI service (model from
DRELVO_DEMO_MODEL, default gpt-4o-mini). Without it, it starts a local
stand-in of the service on 127.0.0.1 and runs the same calls against it,
so it works offline.
"""

import contextlib
import json
import os
import pathlib
import sys

import drelvo

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from openai_stand_in import OpenAIStandIn  # noqa: E402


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


def main():
    key = os.environ.get("OPENAI_API_KEY", "").strip()
    with contextlib.ExitStack() as stack:
        if key:
            model_id = os.environ.get("DRELVO_DEMO_MODEL", "gpt-4o-mini")
            print(f"Calling the OpenAI service ({model_id}).")
            model = drelvo.openai(key, model_id)
        else:
            # A proxy from the environment must not catch the loopback calls.
            for name in ("NO_PROXY", "no_proxy"):
                os.environ[name] = ",".join(filter(None, [os.environ.get(name), "127.0.0.1"]))
            server = stack.enter_context(OpenAIStandIn())
            print(f"OPENAI_API_KEY is not set: using the local stand-in at {server.base_url}.")
            model = drelvo.openai("stand-in-key", "gpt-4o-mini", base_url=server.base_url)
        try:
            run(model)
        except drelvo.DrelvoError as e:
            print(f"\n{type(e).__name__}: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
