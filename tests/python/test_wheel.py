"""The portable wheel of scripts/wheel installs into a fresh virtual
environment and runs the quickstart on its shipped recording, with no
build tools on the path and the shared libraries taken from the wheel.
The wheel is the plain one of the development build (DRELVO_PGO=0): the
release wheel differs only in how the module is optimised, and profiling
would build the module twice more."""

import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    run = subprocess.run([str(ROOT / "scripts" / "wheel"), str(out)], capture_output=True, text=True, timeout=3600,
                         env={**os.environ, "DRELVO_PGO": "0"})
    assert run.returncode == 0, run.stdout + run.stderr
    wheels = list(out.glob("drelvo-*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_wheel_is_abi3_and_carries_its_libraries_and_types(wheel):
    python_tag, abi, platform = wheel.stem.split("-")[2:]
    assert (python_tag, abi) == ("cp311", "abi3")
    assert platform.startswith("manylinux_"), platform
    names = zipfile.ZipFile(wheel).namelist()
    assert {"drelvo.abi3.so", "drelvo.pyi", "drelvo-stubs/__init__.pyi", "drelvo-stubs/py.typed"} <= set(names)
    bundled = " ".join(n for n in names if n.startswith("drelvo.libs/"))
    for library in ("libcurl", "libssl", "libcrypto", "libspdlog", "libutf8proc"):
        assert library in bundled, f"{library} is not in the wheel: {bundled}"


def test_wheel_runs_the_quickstart_in_a_clean_venv(wheel, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-index", "--no-deps", str(wheel)], check=True)

    # The examples alone, away from the source tree; only the venv on PATH.
    work = tmp_path / "work"
    work.mkdir()
    for name in ("quickstart.py", "recordings.jsonl"):
        shutil.copy(ROOT / "examples" / name, work)
    env = {"PATH": str(venv / "bin"), "HOME": str(tmp_path), "LANG": "C.UTF-8"}
    assert shutil.which("c++", path=env["PATH"]) is None and shutil.which("cmake", path=env["PATH"]) is None

    run = subprocess.run([str(python), "quickstart.py"], cwd=work, env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "local stand-in" in run.stdout and '"city": "Paris"' in run.stdout

    # The module and the libraries it loads come from the venv.
    probe = "import drelvo; print(drelvo.__file__); print(open('/proc/self/maps').read())"
    maps = subprocess.run([str(python), "-c", probe], cwd=work, env=env, capture_output=True, text=True,
                          check=True).stdout
    assert maps.splitlines()[0].startswith(str(venv))
    curl = {line.split()[-1] for line in maps.splitlines() if "libcurl" in line}
    assert curl and all(path.startswith(str(venv)) for path in curl), curl
