"""Runs everyday calls through an instrumented build of the module, so that the
optimised build can be laid out after what they execute (scripts/profile).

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
import time
import traceback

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


def say(text: str) -> None:
    print(f"train_profile: {text}", flush=True)


def timed(text: str, run) -> None:
    say(text + " ...")
    start = time.monotonic()
    run()
    say(f"  done in {time.monotonic() - start:.1f} s")


def train_families() -> None:
    sys.path[1:1] = [str(ROOT / "tests" / "python"), str(ROOT / "examples")]
    try:
        import conversation_families as cf
    except ImportError as exc:
        say(f"families skipped ({exc})")
        return
    answer = cf.Answer(text="Sunny and mild in Paris today.")
    for name, family in cf.FAMILIES.items():
        say(f"  {name}: {FAMILY_CALLS} blocking calls, {FAMILY_STREAMS} streams")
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
    folder = pathlib.Path(sys.argv[1]).resolve()
    sys.path.insert(0, str(folder))
    import drelvo
    if pathlib.Path(drelvo.__file__).resolve().parent != folder:
        raise RuntimeError(f"{folder} holds no drelvo module (found {drelvo.__file__})")
    say(f"module {drelvo.__file__}")
    with canned_server.CannedServer() as server:
        say(f"nginx on {server.url}")
        client = worker.DrelvoClient(server.url)

        def blocking() -> None:
            for _ in range(BLOCKING_CALLS):
                client.call()

        def streams() -> None:
            for _ in range(STREAMS):
                texts = [client.text_of(item) for item in client.open_stream()]
                if not any(texts):
                    raise RuntimeError("a stream brought no text")

        def threaded() -> None:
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

        timed(f"{BLOCKING_CALLS} blocking calls", blocking)
        timed(f"{STREAMS} streams read to the end", streams)
        timed(f"{THREADS} threads of {CALLS_PER_THREAD} blocking calls", threaded)
    timed("every family of the conversation table", train_families)


if __name__ == "__main__":
    try:
        main()
    except Exception as exc:
        traceback.print_exc()
        sys.exit(f"train_profile: failed: {type(exc).__name__}: {exc}")
