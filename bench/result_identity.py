"""Checks that a build writes the same result texts, and sends the same requests, as an earlier one, byte for byte.

    python bench/result_identity.py BASELINE_DIR

BASELINE_DIR holds an earlier build of the module (drelvo.abi3.so). Both
builds answer the harness's call against the canned nginx, and every row of
the conversation table against its stand-ins; each result text of the
current build must equal the earlier build's, and so must every request the
stand-ins received (method, path, header lines and body; the lines a
signature or the clock changes are compared by name only). Exit status 1 on
a difference.
"""

import datetime
import difflib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TESTS = os.path.join(ROOT, "tests", "python")
sys.path.insert(0, HERE)

from canned_server import CannedServer  # noqa: E402

# A pytest plugin that notes every result text the conversation table's calls return.
PLUGIN = '''
import json, os
import pytest

_texts = {}
_current = [None]
# Header lines whose values change from one run to the next (the stand-in's
# port among them).
_VOLATILE = {"x-amz-date", "date", "host"}


def _request_text(r):
    lines = []
    for name, value in r.header_lines:
        if name.lower() in _VOLATILE or (name.lower() == "authorization" and "AWS4-HMAC" in value):
            value = "(varies)"
        lines.append(f"{name}: {value}")
    body = r.body if isinstance(r.body, bytes) else str(r.body).encode()
    return f"{r.method} {r.path}\\n" + "\\n".join(lines) + "\\n\\n" + body.decode("utf-8", "replace")


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    _current[0] = item.nodeid


def pytest_collection_modifyitems(session, config, items):
    import conversation_families
    import test_conversation_conformance as table

    def generate(model, messages, options=None, stream=False):
        call = model.consume_stream_text if stream else model.generate_text
        text = call(json.dumps(messages), json.dumps(options or {}))
        _texts.setdefault(_current[0], []).append(text)
        return json.loads(text)

    conversation_families.generate = generate

    for family in table.FAMILIES.values():
        def received(server, original=family.received):
            _texts.setdefault(_current[0] + " (requests)", []).extend(_request_text(r) for r in server.received)
            return original(server)
        family.received = received


def pytest_sessionfinish(session):
    with open(os.environ["RESULT_TEXTS_OUT"], "w") as f:
        json.dump(_texts, f)
'''

HARNESS_CALLS = '''
import json, sys
sys.path.insert(0, sys.argv[2])
import payloads, drelvo
model = drelvo.openai(payloads.API_KEY, payloads.MODEL, base_url=sys.argv[1] + payloads.JSON_PREFIX)
prompts = [json.dumps(payloads.PROMPT), json.dumps([{"role": "user", "content": payloads.PROMPT}]),
           json.dumps({"prompt": [{"role": "system", "content": "Be brief."},
                                  {"role": "user", "content": "hi"}]})]
texts = [model.generate_text(p, '{"max_retries":0}') for p in prompts for _ in range(2)]
print(json.dumps(texts))
'''


def _env(module_dir):
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = module_dir + os.pathsep + env.get("PYTHONPATH", "")
    env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
    return env


def harness_texts(url, module_dir):
    r = subprocess.run([sys.executable, "-c", HARNESS_CALLS, url, HERE], env=_env(module_dir),
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise SystemExit(f"harness calls failed: {r.stderr}")
    return {"harness": json.loads(r.stdout)}


def table_texts(module_dir):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "result_texts_plugin.py"), "w") as f:
            f.write(PLUGIN)
        out = os.path.join(tmp, "texts.json")
        env = _env(module_dir)
        env["PYTHONPATH"] = tmp + os.pathsep + env.get("PYTHONPATH", "")
        env["RESULT_TEXTS_OUT"] = out
        r = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "result_texts_plugin",
                            "-p", "no:cacheprovider", "test_conversation_conformance.py"],
                           cwd=TESTS, env=env, capture_output=True, text=True, timeout=900)
        if not os.path.exists(out):
            raise SystemExit(f"the conversation table did not run: {r.stdout[-3000:]}{r.stderr[-3000:]}")
        if r.returncode != 0:
            print(f"the conversation table failed with {'the baseline' if module_dir else 'this build'}:\n"
                  f"{r.stdout[-3000:]}", file=sys.stderr)
        with open(out) as f:
            return json.load(f)


# The clock (a Date header, a stand-in's "created" of now, and what readers
# take from them) and generated tool-call ids are what differ between two
# runs; a time of another day is fixed and stays compared.
_DATE = re.compile(r'"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT"')


# A tool call the service gave no id gets one from a counter that starts at
# random in each process; ids are numbered by first appearance within a case,
# so the same id used twice still has to be the same.
_GENERATED_ID = re.compile(r'"call-[0-9A-Za-z]{9}"')


def _numbered_ids(case):
    seen = {}
    return [_GENERATED_ID.sub(lambda m: seen.setdefault(m.group(0), f'"(call id {len(seen) + 1})"'), t) for t in case]


def _steady(texts):
    today = datetime.datetime.now(datetime.timezone.utc).date()
    days = "|".join(str(today - datetime.timedelta(days=d)) for d in (0, 1))
    now = re.compile(r'"(?:' + days + r')T\d{2}:\d{2}:\d{2}(?:\.\d+)?\+00:00"')
    return {k: _numbered_ids([now.sub('"(now)"', _DATE.sub('"(date)"', t)) for t in v]) for k, v in texts.items()}


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1 or not os.path.exists(os.path.join(argv[0], "drelvo.abi3.so")):
        print(__doc__, file=sys.stderr)
        return 2
    baseline = os.path.abspath(argv[0])
    with CannedServer() as server:
        old = harness_texts(server.url, baseline)
        new = harness_texts(server.url, None)
    old.update(table_texts(baseline))
    new.update(table_texts(None))
    old, new = _steady(old), _steady(new)
    differences = 0
    for key in sorted(set(old) | set(new)):
        a, b = old.get(key), new.get(key)
        if a == b:
            continue
        differences += 1
        print(f"differs: {key}")
        for x, y in zip(a or [], b or []):
            if x != y:
                sys.stdout.writelines(difflib.unified_diff(x.splitlines(True), y.splitlines(True), "baseline", "build"))
        if a is None or b is None or len(a) != len(b):
            print(f"  calls: baseline {len(a or [])}, build {len(b or [])}")
    calls = sum(len(v) for v in new.values())
    requests = sum(len(v) for k, v in new.items() if k.endswith(" (requests)"))
    print(f"{len(new)} cases, {calls - requests} result texts and {requests} requests; {differences} differ")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
