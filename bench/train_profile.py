"""Runs everyday calls through an instrumented build of the module, so that the
optimised build can be laid out after what they execute (scripts/setup).

    python bench/train_profile.py MODULE_DIR

MODULE_DIR holds the instrumented drelvo module; its counters are written when
this process exits. Most calls go to the benchmark's local nginx: blocking
calls from one thread and from several, and streams read to the end. Then
every family of the test suite's conversation table answers a few blocking
and streamed calls from its loopback stand-in, so that the code the families
share is not laid out for the OpenAI answer alone (skipped when the test
helpers cannot be imported, as in a module-only set-up).
"""

import os
import pathlib
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import canned_server  # noqa: E402
import worker  # noqa: E402

BLOCKING_CALLS = 3000
THREADS = 4
CALLS_PER_THREAD = 250
STREAMS = 300
FAMILY_CALLS = 60
FAMILY_STREAMS = 20

ROOT = pathlib.Path(__file__).resolve().parents[1]


def train_families() -> None:
    sys.path[1:1] = [str(ROOT / "tests" / "python"), str(ROOT / "examples")]
    try:
        import conversation_families as cf
    except ImportError as exc:
        print(f"train_profile: families skipped ({exc})", file=sys.stderr)
        return
    answer = cf.Answer(text="Sunny and mild in Paris today.")
    for family in cf.FAMILIES.values():
        with family.stand_in() as server:
            model = family.model(server)
            for _ in range(FAMILY_CALLS):
                server.queue(family.reply(answer, False))
                model.generate_text('"How is the weather?"')
            for _ in range(FAMILY_STREAMS):
                server.queue(family.reply(answer, True))
                for _ in model.stream_text('"How is the weather?"'):
                    pass
            server.reset()


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit("usage: train_profile.py MODULE_DIR")
    sys.path.insert(0, sys.argv[1])
    with canned_server.CannedServer() as server:
        client = worker.DrelvoClient(server.url)
        for _ in range(BLOCKING_CALLS):
            client.call()
        for _ in range(STREAMS):
            texts = [client.text_of(item) for item in client.open_stream()]
            if not any(texts):
                raise RuntimeError("a stream brought no text")

        failures = []

        def run() -> None:
            try:
                for _ in range(CALLS_PER_THREAD):
                    client.call()
            except Exception as exc:  # reported below, from the main thread
                failures.append(exc)

        threads = [threading.Thread(target=run) for _ in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if failures:
            raise failures[0]
    train_families()


if __name__ == "__main__":
    main()
