"""The multipart/form-data bodies the transport writes, read back by Python's
own MIME parser."""

import email.parser
import email.policy
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "build" / "main" / "tests" / "tools" / "multipart_sample"


def test_a_mime_parser_reads_every_field_back():
    if not TOOL.exists():
        pytest.fail(f"{TOOL} is missing: build the project first (scripts/setup)")
    out = subprocess.run([str(TOOL)], capture_output=True, check=True, timeout=30).stdout
    content_type, body = out.split(b"\n", 1)
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type + b"\r\n\r\n" + body)
    assert message.is_multipart()
    parts = {p.get_param("name", header="content-disposition"): p for p in message.iter_parts()}
    assert list(parts) == ["model", "prompt", "file", "empty"]
    assert parts["model"].get_payload(decode=True) == b"whisper-1"
    assert parts["prompt"].get_payload(decode=True) == 'two\r\nlines, "quoted" and café'.encode()
    audio = parts["file"]
    assert audio.get_filename() == "speech.wav"
    assert audio.get_content_type() == "audio/wav"
    assert audio.get_payload(decode=True) == bytes(range(256)) + b"\r\n--"
    assert parts["empty"].get_payload(decode=True) == b""
    assert message.defects == [] and all(p.defects == [] for p in parts.values())
