import pathlib
import sys

# The test-only extension module `_drelvo_testing` is built beside the
# project's build tree and never installed.
_TESTING_DIR = pathlib.Path(__file__).resolve().parents[2] / "build" / "main" / "python_testing"
sys.path.insert(0, str(_TESTING_DIR))
