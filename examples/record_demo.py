"""Records the demo's calls against the local stand-in of the OpenAI service
into examples/recordings.jsonl, the recording that the demo replays when no
API key is set. Run it again after changing the demo's calls:

    .venv/bin/python examples/record_demo.py
"""

import os
import pathlib
import shutil
import sys
import tempfile

import drelvo

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from openai_stand_in import OpenAIStandIn  # noqa: E402
from quickstart import RECORDINGS, run  # noqa: E402


def main():
    # A proxy from the environment must not catch the loopback calls.
    for name in ("NO_PROXY", "no_proxy"):
        os.environ[name] = ",".join(filter(None, [os.environ.get(name), "127.0.0.1"]))
    with tempfile.TemporaryDirectory() as folder, OpenAIStandIn() as server:
        drelvo.init_recording(folder)
        run(drelvo.openai("stand-in-key", "gpt-4o-mini", base_url=server.base_url))
        drelvo.recording_stop()
        shutil.copyfile(pathlib.Path(folder) / "recordings.jsonl", RECORDINGS)
    print(f"wrote {RECORDINGS}")


if __name__ == "__main__":
    main()
