import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_registry_document_matches_its_table():
    result = subprocess.run(
        [sys.executable, str(ROOT / "scripts" / "gen_provider_registry"), "--check"],
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stderr
