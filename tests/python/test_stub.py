"""The type stub describes the module exactly: scripts/gen_stub writes the
same text from the built module, mypy's stubtest finds no difference, and
the installed stubs are the one in the source tree, found by mypy."""

import subprocess
import sys
import sysconfig
from pathlib import Path

import drelvo

ROOT = Path(__file__).resolve().parents[2]
STUB = ROOT / "src" / "python" / "drelvo.pyi"


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, cwd=kwargs.pop("cwd", ROOT), **kwargs)


def test_stub_is_what_the_module_says():
    result = run(sys.executable, str(ROOT / "scripts" / "gen_stub"), "--check")
    assert result.returncode == 0, result.stdout + result.stderr


def test_stub_is_installed_beside_the_module_and_as_stub_package():
    folder = Path(drelvo.__file__).parent
    assert folder == Path(sysconfig.get_paths()["platlib"])
    for installed in (folder / "drelvo.pyi", folder / "drelvo-stubs" / "__init__.pyi"):
        assert installed.read_text(encoding="utf-8") == STUB.read_text(encoding="utf-8")
    assert (folder / "drelvo-stubs" / "py.typed").exists()


def test_stubtest_finds_no_difference(tmp_path):
    result = run(sys.executable, "-m", "mypy.stubtest", "drelvo", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_uses_the_installed_stub(tmp_path):
    program = tmp_path / "program.py"
    program.write_text(
        "import drelvo\n"
        "model = drelvo.openai('key', 'gpt-4o-mini')\n"
        "reveal_type(model.stream_text('\"Hi\"'))\n"
        "model.generate_text(1)\n",
        encoding="utf-8",
    )
    result = run(sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), str(program), cwd=tmp_path)
    assert 'Revealed type is "drelvo.StreamIterator"' in result.stdout, result.stdout + result.stderr
    assert 'Argument 1 to "generate_text" of "Model" has incompatible type "int"' in result.stdout, result.stdout
