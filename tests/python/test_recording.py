"""Recording real calls against the local stand-in, replaying them with
mock_replay, and the recorder's failure reports."""

import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import threading
import time

import pytest

import drelvo
from openai_stand_in import OpenAIStandIn, RawStream, Reply, completion
from user_words import assert_in_users_words

KEY = "sk-known-secret-4f1d"


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


@pytest.fixture
def recording_dir(tmp_path):
    directory = tmp_path / "rec" / "new"
    drelvo.init_recording(str(directory))
    yield directory
    drelvo.recording_stop()


def read_lines(directory):
    drelvo.recording_flush()
    text = (directory / "recordings.jsonl").read_text()
    return text, [json.loads(line) for line in text.splitlines()]


def stream_text(model, prompt, opts=None, limit=None):
    parts = []
    for item in model.stream_text(json.dumps(prompt), opts):
        parts.append(json.loads(item))
        if limit is not None and len(parts) == limit:
            break
    return parts


def test_real_calls_are_recorded_and_replay_the_same(service, recording_dir):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url)
    generated = json.loads(model.generate_text('"What is the capital of France?"'))
    streamed = stream_text(model, "Count to three")
    model.consume_stream_text('"consumed"')
    service.queue(Reply(status=400, body={"error": {"message": "bad request", "type": "invalid_request_error"}}))
    with pytest.raises(drelvo.APICallError):
        model.generate_text('"refused"', '{"max_retries": 0}')
    service.queue(Reply(events=[{"choices": [{"index": 0, "delta": {"content": "x"}}]}], forever=True, delay=0.01))
    abandoned = stream_text(model, "never ends", limit=3)
    del abandoned

    # The dropped stream lets go of the recorder a moment later; the last
    # holder writes what is left.
    drelvo.recording_stop()
    deadline = time.monotonic() + 10
    while len((recording_dir / "recordings.jsonl").read_text().splitlines()) < 5 and time.monotonic() < deadline:
        time.sleep(0.02)
    text = (recording_dir / "recordings.jsonl").read_text()
    recordings = [json.loads(line) for line in text.splitlines()]
    assert KEY not in text
    assert stat.S_IMODE(os.stat(recording_dir).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(recording_dir / "recordings.jsonl").st_mode) == 0o600

    by_prompt = {r["input"]["prompt"][0]["content"][0]["text"]: r for r in recordings}
    assert set(by_prompt) == {"What is the capital of France?", "Count to three", "consumed", "refused", "never ends"}
    assert all(r["complete"] and r["transport_closed"] for r in recordings)
    assert {p: r["outcome"]["status"] for p, r in by_prompt.items()} == {
        "What is the capital of France?": "success", "Count to three": "success", "consumed": "success",
        "refused": "error",
        "never ends": "cancelled"}
    (request,) = [e["request"] for e in by_prompt["refused"]["exchanges"]]
    assert {n.lower(): v for n, v in request["headers"]}["authorization"] == "[REDACTED]"
    (dropped,) = by_prompt["never ends"]["exchanges"]
    assert dropped["error"] == "abandoned" and dropped["finalized"]

    replay = drelvo.mock_replay(text)
    assert json.loads(replay.generate_text('"What is the capital of France?"'))["text"] == generated["text"]
    replayed = stream_text(replay, "Count to three")
    delta = lambda parts: "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
    assert delta(replayed) == delta(streamed)
    assert [next(iter(p)) for p in replayed][-1] == "Finish"
    with pytest.raises(drelvo.InvalidArgumentError, match="no successful"):
        replay.generate_text('"refused"')


def test_the_scorer_picks_among_near_identical_prompts(service, recording_dir):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url)
    prompts = [f"Tell me about city number {i}" for i in range(5)]
    for p in prompts:
        model.generate_text(json.dumps(p))
    text, _ = read_lines(recording_dir)
    replay = drelvo.mock_replay(text)
    for p in reversed(prompts):
        assert json.loads(replay.generate_text(json.dumps(p)))["text"].endswith(p)


def test_replay_reports_the_corrupt_line():
    with pytest.raises(drelvo.InvalidArgumentError, match="^.*recordings line 2: "):
        drelvo.mock_replay('\n{"schema": 1, "call_id": "cut off')
    with pytest.raises(drelvo.InvalidArgumentError, match="no recordings"):
        drelvo.mock_replay("  \n\n")


# A recording whose number is out of place is refused in the words every
# other reader uses, naming the member.
@pytest.mark.parametrize("place, value, message", [
    (("exchanges", 0, "attempt"), -1, "member `exchanges[0].attempt`: invalid value: integer `-1`, "
     "expected an integer from 0 to 4294967295"),
    (("exchanges", 0, "response", "status"), 70000, "member `exchanges[0].response.status`: invalid value: "
     "integer `70000`, expected an integer from 0 to 65535"),
    (("schema",), "1", "member `schema`: invalid type: string \"1\", expected an integer from 0 to 4294967295"),
])
def test_replay_names_a_wrong_number_in_the_users_words(place, value, message):
    examples = pathlib.Path(__file__).resolve().parents[2] / "examples" / "recordings.jsonl"
    recording = json.loads(examples.read_text().splitlines()[0])
    member = recording
    for key in place[:-1]:
        member = member[key]
    member[place[-1]] = value
    with pytest.raises(drelvo.InvalidArgumentError) as info:
        drelvo.mock_replay(json.dumps(recording))
    assert re.fullmatch(re.escape("invalid argument: recordings line 1: " + message) + r" at line 1 column \d+",
                        str(info.value))
    assert_in_users_words(str(info.value))


def test_recorder_failures_name_the_path_and_the_cause(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(drelvo.OtherError, match=f"{blocker}.*Not a directory"):
        drelvo.init_recording(str(blocker / "sub"))
    # A write that fails (past the file size limit, in a child process): the
    # flush reports it, naming the file.
    from trace_run import run_with_trace_logs
    with OpenAIStandIn() as service:
        logs = run_with_trace_logs(f"""
import resource, sys
drelvo.init_recording({str(tmp_path / "limited")!r})
resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
drelvo.openai({KEY!r}, "m", {service.base_url!r}).generate_text('"hi"')
try:
    drelvo.recording_flush()
except drelvo.OtherError as e:
    print("flush failed:", e, file=sys.stderr)
""")
    assert f"flush failed: recording: cannot write to '{tmp_path / 'limited' / 'recordings.jsonl'}': File too large" in logs
    assert drelvo.recording_flush() is None


def _link_to_a_private_file(directory):
    target = directory.parent / f"{directory.name}-target"
    target.write_text("")
    target.chmod(0o600)
    (directory / "recordings.jsonl").symlink_to(target)


def _hard_link_to_a_private_file(directory):
    target = directory.parent / f"{directory.name}-target"
    target.write_text("")
    target.chmod(0o600)
    os.link(target, directory / "recordings.jsonl")


def _fifo(directory):
    os.mkfifo(directory / "recordings.jsonl", 0o600)


def _device(directory):
    os.mknod(directory / "recordings.jsonl", 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # like /dev/null


def _foreign_file(directory):
    path = directory / "recordings.jsonl"
    path.write_text("")
    path.chmod(0o600)
    os.chown(path, os.geteuid() + 4242, -1)


def _file_with_mode(mode):
    def prepare(directory):
        path = directory / "recordings.jsonl"
        path.write_text("")
        path.chmod(mode)
    return prepare


@pytest.mark.parametrize("prepare, folder_mode, refusal, named", [
    (_link_to_a_private_file, 0o700, "is a symbolic link", "file"),
    (_hard_link_to_a_private_file, 0o700, "has 2 hard links", "file"),
    # A FIFO without a reader is refused at once, not waited on.
    (_fifo, 0o700, "is a FIFO; recordings are written only to a regular file", "file"),
    (_device, 0o700, "is a device", "file"),
    (_foreign_file, 0o700, "belongs to another user", "file"),
    (_file_with_mode(0o640), 0o700, r"can be read or written by its group or others \(mode 0640\)", "file"),
    (_file_with_mode(0o606), 0o700, r"\(mode 0606\)", "file"),
    (None, 0o755, r"can be read or written by its group or others \(mode 0755\)", "folder"),
    (None, 0o770, r"\(mode 0770\)", "folder"),
], ids=["symlink", "hard link", "fifo", "device", "foreign owner", "group-readable file", "other-writable file", "readable folder",
        "group-writable folder"])
def test_the_recorder_refuses_files_others_could_read_or_redirect(tmp_path, prepare, folder_mode, refusal, named):
    if prepare in (_foreign_file, _device) and os.geteuid() != 0:
        pytest.skip("giving a file to another user, or making a device, needs root")
    directory = tmp_path / "rec"
    directory.mkdir()
    if prepare:
        prepare(directory)
    directory.chmod(folder_mode)
    path = directory / "recordings.jsonl" if named == "file" else directory
    with pytest.raises(drelvo.OtherError, match=f"recording: '{re.escape(str(path))}' .*{refusal}"):
        drelvo.init_recording(str(directory))
    if prepare in (_link_to_a_private_file, _hard_link_to_a_private_file):
        assert (tmp_path / "rec-target").read_text() == ""


def test_a_new_recording_is_private(tmp_path, service):
    directory = tmp_path / "a" / "b"
    drelvo.init_recording(str(directory))
    try:
        drelvo.openai(KEY, "m", service.base_url).generate_text('"hi"')
    finally:
        drelvo.recording_stop()
    for path, mode in ((tmp_path / "a", 0o700), (directory, 0o700), (directory / "recordings.jsonl", 0o600)):
        assert stat.S_IMODE(path.stat().st_mode) == mode, path
    # Its own private file is taken again.
    drelvo.init_recording(str(directory))
    drelvo.recording_stop()


# Credentials a call sends in places redaction once did not know, each
# value unique so that any trace of it shows.
SENT_HEADERS = {"Helicone-Auth": "Bearer helicone-secret-01", "Ocp-Apim-Subscription-Key": "apim-secret-02",
                "X-Auth-Token": "auth-token-secret-03", "X-Api-Token": "api-token-secret-04",
                "X-Access-Token": "access-token-secret-05"}
CONFIG_HEADERS = {"X-Auth-Token": "config-token-secret-06", "Helicone-Auth": "Bearer config-helicone-07"}
SENT_MEMBERS = {"password": "password-secret-08", "secret": "secret-value-09", "client_secret": "client-secret-10",
                "token": "token-secret-11", "access_token": "access-token-secret-12"}
ECHOED_KEY = "sk-proj-echoed-0123456789abcdef"


def test_credentials_never_reach_recordings_or_body_logs(service, tmp_path):
    from trace_run import run_with_trace_logs
    service.queue(Reply(status=401, body={"error": {
        "message": f"Incorrect API key provided: {ECHOED_KEY}. You can find your API key at https://x/api-keys.",
        "type": "invalid_request_error", "code": "invalid_api_key"}}))
    opts = {"max_retries": 0, "max_output_tokens": 77, "headers": SENT_HEADERS, "body_overrides": SENT_MEMBERS}
    logs = run_with_trace_logs(f"""
import json, sys
drelvo.init_recording({str(tmp_path)!r})
model = drelvo.openai({ECHOED_KEY!r}, "gpt-4o-mini", {service.base_url!r})
try:
    model.generate_text('"refused"', {json.dumps(opts)!r})
except drelvo.DrelvoError as e:
    print("raised:", type(e).__name__, file=sys.stderr)
model.generate_text('"answered"', {json.dumps(opts)!r})
configured = drelvo.provider("deepseek", {ECHOED_KEY!r}, "gpt-4o-mini", {service.base_url!r},
                             {json.dumps({"headers": CONFIG_HEADERS})!r})
configured.generate_text('"configured"')
drelvo.recording_stop()
""")
    assert "raised: " in logs
    # The service did get every credential.
    sent = [r.headers for r in service.received]
    assert all(sent[i]["x-auth-token"] == "auth-token-secret-03" for i in (0, 1))
    assert sent[2]["x-auth-token"] == "config-token-secret-06"
    assert service.received[0].json()["client_secret"] == "client-secret-10"

    recording = (tmp_path / "recordings.jsonl").read_text()
    secrets = [v.removeprefix("Bearer ") for v in (*SENT_HEADERS.values(), *CONFIG_HEADERS.values(),
                                                   *SENT_MEMBERS.values())] + [ECHOED_KEY]
    for text, where in ((recording, "recording"), (logs, "logs")):
        for secret in secrets:
            assert secret not in text, (secret, where)

    refused, answered, configured = [json.loads(line) for line in recording.splitlines()]
    exchange = refused["exchanges"][0]
    headers = dict(exchange["request"]["headers"])
    assert all(headers[name] == "[REDACTED]" for name in SENT_HEADERS)
    body = json.loads(exchange["request"]["body"])
    assert all(body[name] == "[REDACTED]" for name in SENT_MEMBERS)
    assert json.loads(exchange["response"]["body"])["error"]["message"].startswith(
        "Incorrect API key provided: [REDACTED]. You can find")
    assert "Incorrect API key provided: [REDACTED]." in exchange["error"]
    assert "Incorrect API key provided: [REDACTED]." in refused["outcome"]["error"]
    assert refused["input"]["options"]["body_overrides"] == {name: "[REDACTED]" for name in SENT_MEMBERS}
    assert all(v == "[REDACTED]" for v in refused["input"]["options"]["headers"].values())
    assert dict(configured["exchanges"][0]["request"]["headers"])["X-Auth-Token"] == "[REDACTED]"
    assert configured["provider"]["provider_options"]["headers"] == {name: "[REDACTED]" for name in CONFIG_HEADERS}
    # Limits and counts stay, in the recording and the body log alike; the
    # recording still replays.
    assert body["max_tokens"] == 77 and refused["input"]["options"]["max_output_tokens"] == 77
    assert json.loads(answered["exchanges"][0]["response"]["body"])["usage"]["prompt_tokens"] > 0
    assert 'max_tokens\\":77' in logs and 'completion_tokens\\":' in logs
    replayed = json.loads(drelvo.mock_replay(recording).generate_text('"answered"'))
    assert replayed["text"] == answer_text_of(answered)


# What speaks of a credential without holding one stays readable for a
# replay or an audit: how a service is signed in to, and which member of
# the body a service's profile names.
def test_provider_records_keep_what_holds_no_secret(service, recording_dir):
    drelvo.register_providers(json.dumps({"providers": [{
        "name": "recorded-profile", "base_url": service.base_url,
        "profile": {"max_tokens_key": "max_completion_tokens", "stream_usage_key": "stream_options"}}]}))
    models = [drelvo.vertex("vertex-token-0123456789", "p", "us-central1", "m", service.base_url),
              drelvo.bedrock("AKIA0123456789", "aws-secret-0123456789", "us-east-1", "m", service.base_url),
              drelvo.anthropic_aws("aws-key-0123456789", "us-east-1", "m", service.base_url),
              drelvo.provider("recorded-profile", "profile-key-0123456789", "m")]
    for model in models:
        try:
            model.generate_text('"x"', '{"max_retries": 0}')
        except drelvo.APICallError:
            pass  # the stand-in speaks Chat Completions only
    text, _ = read_lines(recording_dir)
    assert "0123456789" not in text
    providers = [json.loads(line)["provider"] for line in text.splitlines()]
    assert [p["provider_options"]["auth_kind"] for p in providers[:3]] == ["bearer_token", "sigv4", "api_key"]
    assert {k: providers[3]["profile"][k] for k in ("stream_usage_key", "max_tokens_key")} == {
        "stream_usage_key": "stream_options", "max_tokens_key": "max_completion_tokens"}


def answer_text_of(recording):
    return json.loads(recording["exchanges"][0]["response"]["body"])["choices"][0]["message"]["content"]


def test_ring_recorder_arguments(service):
    with pytest.raises(drelvo.InvalidArgumentError, match="init_recording_ring: cap must be > 0"):
        drelvo.init_recording_ring(0)
    with pytest.raises(drelvo.InvalidArgumentError, match=r"argument 'cap' must be a non-negative integer .*, not -1$"):
        drelvo.init_recording_ring(-1)
    with pytest.raises(TypeError):
        drelvo.init_recording_ring("3")
    for cap in (None, 1, 2**64 - 1):
        drelvo.init_recording_ring(cap)
        drelvo.openai(KEY, "m", service.base_url).generate_text('"hi"')
        drelvo.recording_flush()
    drelvo.recording_stop()


def test_eight_threads_on_a_traced_recorded_model(service, recording_dir):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url).trace()
    errors = []

    def work(n):
        try:
            for i in range(5):
                if i % 2:
                    stream_text(model, f"thread {n} call {i}")
                else:
                    model.generate_text(json.dumps(f"thread {n} call {i}"))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    _, recordings = read_lines(recording_dir)
    prompts = sorted(r["input"]["prompt"][0]["content"][0]["text"] for r in recordings)
    assert prompts == sorted(f"thread {n} call {i}" for n in range(8) for i in range(5))
    assert all(r["outcome"]["status"] == "success" for r in recordings)
    traces = [json.loads(line) for line in model.trace_export_jsonl().splitlines()]
    assert len(traces) == 40
    assert {t["call_id"] for t in traces} == {r["call_id"] for r in recordings}


def test_the_demo_replays_the_shipped_recording(tmp_path):
    examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    env = {k: v for k, v in os.environ.items() if k != "OPENAI_API_KEY"}
    run = subprocess.run([sys.executable, os.path.join(examples, "quickstart.py")], env=env, cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert '"city": "Paris"' in run.stdout
    assert "openai gpt-4o-mini: 4 calls" in run.stdout



FORK_WHILE_RECORDING = """
import json, os, sys, time
import drelvo
drelvo.init_recording(sys.argv[2])
model = drelvo.openai("k", "gpt-4o-mini", base_url=sys.argv[1])
opts = '{"max_retries": 0, "timeout": {"total_ms": 3000}}'
model.generate_text('"before the fork"', opts)
pid = os.fork()
if pid == 0:
    try:
        model.generate_text('"in the child"', opts)
        drelvo.recording_flush()  # the child records nothing: nothing to flush
        drelvo.recording_stop()
        code = 0
    except BaseException as e:
        print("child:", repr(e), file=sys.stderr)
        code = 3
    os._exit(code)
deadline = time.monotonic() + 10
while not (done := os.waitpid(pid, os.WNOHANG))[0]:
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        sys.exit("the child hung")
    time.sleep(0.02)
if os.waitstatus_to_exitcode(done[1]) != 0:
    sys.exit("the child failed")
model.generate_text('"after the fork"', opts)
drelvo.recording_stop()
"""


def test_a_forked_child_leaves_the_parents_recording_alone(service, tmp_path):
    run = subprocess.run([sys.executable, "-c", FORK_WHILE_RECORDING, service.base_url, str(tmp_path)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    recordings = [json.loads(line) for line in (tmp_path / "recordings.jsonl").read_text().splitlines()]
    assert [r["input"]["prompt"][0]["content"][0]["text"] for r in recordings] == ["before the fork", "after the fork"]


def recorded_lines(directory):
    return (directory / "recordings.jsonl").read_text().splitlines()


def test_a_torn_last_line_is_left_alone_and_skipped_by_replay(service, tmp_path):
    drelvo.init_recording(str(tmp_path))
    try:
        drelvo.openai(KEY, "gpt-4o-mini", service.base_url).generate_text('"whole"')
    finally:
        drelvo.recording_stop()
    whole = recorded_lines(tmp_path)[0]
    # What a kill in the middle of a write leaves behind.
    (tmp_path / "recordings.jsonl").write_text(whole + "\n" + whole[: len(whole) // 2])
    drelvo.init_recording(str(tmp_path))
    try:
        drelvo.openai(KEY, "gpt-4o-mini", service.base_url).generate_text('"after the crash"')
    finally:
        drelvo.recording_stop()
    lines = recorded_lines(tmp_path)
    assert len(lines) == 3 and lines[1] == whole[: len(whole) // 2]
    assert json.loads(lines[2])["input"]["prompt"][0]["content"][0]["text"] == "after the crash"

    replay = drelvo.mock_replay(whole + "\n" + whole[:100])
    assert "whole" in json.loads(replay.generate_text('"whole"'))["text"]
    for text in (whole + "\n" + whole[:100] + "\n", whole[:100] + "\n" + whole):
        with pytest.raises(drelvo.InvalidArgumentError, match="recordings line"):
            drelvo.mock_replay(text)


def replay_model(prompt_bytes):
    """A mock replay model that answers every prompt, for load without a network."""
    line = json.dumps({
        "schema": 1, "call_id": "seed", "recorded_at": "2024-01-01T00:00:00.000Z",
        "input": {"prompt": [{"role": "user", "content": [{"type": "text", "text": "p"}]}], "options": None},
        "provider": {"provider": "openai", "model_id": "m", "base_url": None, "api_key_source": "unknown",
                     "profile": None, "provider_options": None},
        "exchanges": [{"attempt": 0, "request": {"method": "POST", "url": "u", "headers": [], "body": None},
                       "response": {"status": 200, "headers": [], "body": json.dumps(completion({"model": "m"}, "ok")),
                                    "stream_chunks": None},
                       "timing": {"latency_ms": 1, "ttfb_ms": None}, "error": None, "finalized": True}],
        "outcome": {"status": "success", "finish_reason": "stop", "error": None, "usage": None},
        "complete": True, "transport_closed": True})
    return drelvo.mock_replay(line), "p" + "x" * prompt_bytes


@pytest.mark.parametrize("threads,calls,prompt_bytes", [(1, 4000, 2_000), (8, 125, 20_000)])
def test_no_call_is_lost_when_the_writer_falls_behind(tmp_path, threads, calls, prompt_bytes):
    model, prompt = replay_model(prompt_bytes)

    def work(n):
        for i in range(calls):
            model.generate_text(json.dumps(f"{prompt} {n}-{i}"))

    # A writer that falls behind the calls: it shares one CPU with them and
    # runs only when they leave it idle (threads inherit the CPU set of the
    # thread that starts them).
    cpus = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(cpus)})
    try:
        drelvo.init_recording(str(tmp_path))
        (writer,) = [int(task.name) for task in pathlib.Path("/proc/self/task").iterdir()
                     if (task / "comm").read_text().strip() == "drelvo-recordin"]
        os.sched_setscheduler(writer, os.SCHED_IDLE, os.sched_param(0))
        workers = [threading.Thread(target=work, args=(n,)) for n in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    finally:
        drelvo.recording_stop()
        os.sched_setaffinity(0, cpus)
    assert (tmp_path / "recordings.jsonl").read_bytes().count(b"\n") == threads * calls


def test_a_flush_during_calls_splits_no_recording(service, tmp_path):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url)
    done = threading.Event()

    def work(n):
        for i in range(40):
            if i % 2:
                stream_text(model, f"{n}-{i}")
            else:
                model.generate_text(json.dumps(f"{n}-{i}"))

    def flusher():
        while not done.is_set():
            drelvo.recording_flush()

    drelvo.init_recording(str(tmp_path))
    try:
        workers = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        flushing = threading.Thread(target=flusher)
        flushing.start()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        done.set()
        flushing.join()
    finally:
        drelvo.recording_stop()
    recordings = [json.loads(line) for line in recorded_lines(tmp_path)]
    assert sorted(r["input"]["prompt"][0]["content"][0]["text"] for r in recordings) == sorted(
        f"{n}-{i}" for n in range(4) for i in range(40))
    assert all(r["provider"]["provider"] == "openai" and r["outcome"]["status"] == "success" and r["complete"]
               for r in recordings)


def test_each_request_of_a_composite_call_is_its_own_exchange(service, tmp_path):
    with __import__("socket").socket() as s:
        s.bind(("127.0.0.1", 0))
        dead = f"http://127.0.0.1:{s.getsockname()[1]}/v1"
    router = drelvo.router([drelvo.openai(KEY, "down", dead), drelvo.openai(KEY, "up", service.base_url)])
    refs = [drelvo.openai(KEY, f"ref-{i}", service.base_url) for i in range(2)]
    moa = drelvo.moa(refs, drelvo.openai(KEY, "judge", service.base_url))
    drelvo.init_recording(str(tmp_path))
    try:
        routed = json.loads(router.generate_text('"route me"', '{"max_retries": 1}'))
        moa.generate_text('"ask the panel"')
    finally:
        drelvo.recording_stop()
    text = "\n".join(recorded_lines(tmp_path))
    routed_rec, moa_rec = [json.loads(line) for line in text.splitlines()]
    exchanges = routed_rec["exchanges"]
    assert [e["attempt"] for e in exchanges] == [0, 1, 2]
    assert [e["response"] and e["response"]["status"] for e in exchanges] == [None, None, 200]
    assert exchanges[0]["error"] and exchanges[1]["error"] and exchanges[2]["error"] is None
    assert json.loads(drelvo.mock_replay(text).generate_text('"route me"'))["text"] == routed["text"]

    models = [json.loads(e["request"]["body"])["model"] for e in moa_rec["exchanges"]]
    assert sorted(models[:2]) == ["ref-0", "ref-1"] and models[2] == "judge"
    assert sorted(e["attempt"] for e in moa_rec["exchanges"]) == [0, 1, 2]


def test_credentials_in_the_base_url_never_show(service, tmp_path):
    from trace_run import run_with_trace_logs
    host = service.base_url.split("//", 1)[1].split("/", 1)[0]
    base = f"http://user:PW-SECRET-1@{host}/v1?key=Q-SECRET-2&sig=Q-SECRET-3&alt=sse"
    code = f"""
import sys
drelvo.init_recording({str(tmp_path)!r})
model = drelvo.openai("k", "gpt-4o-mini", {base!r})
for call in (lambda: model.generate_text('"hi"', '{{"max_retries": 0, "max_output_tokens": 77}}'),
             lambda: drelvo.openai("k", "m", "http://user:PW-SECRET-1@[bad/v1?key=Q-SECRET-2")):
    try:
        call()
    except drelvo.DrelvoError as e:
        print("raised:", e, file=sys.stderr)
drelvo.recording_stop()
"""
    logs = run_with_trace_logs(code)
    recording = (tmp_path / "recordings.jsonl").read_text()
    for text in (logs, recording):
        for secret in ("PW-SECRET-1", "Q-SECRET-2", "Q-SECRET-3"):
            assert secret not in text
    (rec,) = [json.loads(line) for line in recording.splitlines()]
    assert rec["provider"]["base_url"] == f"http://user:[REDACTED]@{host}/v1?key=[REDACTED]&sig=[REDACTED]&alt=sse"
    assert rec["exchanges"][0]["request"]["url"].startswith(f"http://user:[REDACTED]@{host}/v1")
    assert logs.count("raised: ") == 2
    # The body logger masks credentials, not token counts.
    assert 'max_tokens\\":77' in logs


def test_replay_gives_large_and_other_kind_answers_whole_or_fails_clearly(service, tmp_path):
    model = drelvo.openai(KEY, "gpt-4o-mini", service.base_url)
    fits, too_big = "y" * 900_000, "x" * 1_100_000
    words = lambda text: " ".join([text[i:i + 50_000] for i in range(0, len(text), 50_000)])
    drelvo.init_recording(str(tmp_path))
    try:
        for prompt, text in (("fits", fits), ("too big", too_big)):
            service.queue(Reply(body=completion({"model": "gpt-4o-mini"}, text)))
            model.generate_text(json.dumps(f"blocking {prompt}"))
        for prompt, text in (("fits", words(fits)), ("too big", words(too_big))):
            service.queue(Reply(events=[{"choices": [{"index": 0, "delta": {"content": w}}]} for w in text.split(" ")]
                                + [{"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}]))
            stream_text(model, f"streamed {prompt}")
    finally:
        drelvo.recording_stop()
    replay = drelvo.mock_replay("\n".join(recorded_lines(tmp_path)))
    text_of = lambda parts: "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)

    assert json.loads(replay.generate_text('"blocking fits"'))["text"] == fits
    parts = stream_text(replay, "blocking fits")
    assert [p["TextDelta"]["delta"] for p in parts if "TextDelta" in p] == [fits]
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "stop"
    assert text_of(stream_text(replay, "streamed fits")) == fits.replace(" ", "")
    assert json.loads(replay.generate_text('"streamed fits"'))["text"] == fits.replace(" ", "")
    for prompt in ("blocking too big", "streamed too big"):
        with pytest.raises(drelvo.InvalidArgumentError, match="cut"):
            replay.generate_text(json.dumps(prompt))
        with pytest.raises(drelvo.InvalidArgumentError, match="cut"):
            stream_text(replay, prompt)


def test_writer_thread_name_and_argument_checks(tmp_path):
    drelvo.init_recording(str(tmp_path))
    try:
        names = set()
        for t in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{t}/comm") as f:
                    names.add(f.read().strip())
            except FileNotFoundError:
                pass  # a thread that ended after the listing
        # The kernel keeps 15 bytes of a thread's name.
        assert "drelvo-recording"[:15] in names
    finally:
        drelvo.recording_stop()
    with pytest.raises(TypeError):
        drelvo.init_recording_ring(True)
    with pytest.raises(ValueError, match="null"):
        drelvo.init_recording(str(tmp_path) + "\0x")


# A key with characters JSON writers escape in their own ways, and the forms
# a service may echo it in: what json.loads of a recorded body reads must
# never be the key.
FORM_KEY = "sk-Live+Key/0123456789abcdef"
KEY_FORMS = {
    "as written": FORM_KEY,
    "every character, upper hex": "".join(f"\\u{ord(c):04X}" for c in FORM_KEY),
    "every character, lower hex": "".join(f"\\u{ord(c):04x}" for c in FORM_KEY),
    "+ as .NET writes it": FORM_KEY.replace("+", "\\u002B"),
    "a mix": "".join(f"\\u{ord(c):04x}" if i % 3 == 0 else "\\/" if c == "/" else c for i, c in enumerate(FORM_KEY)),
}


def json_text_with(value, form):
    """JSON text of `value` whose "@KEY@" reads, once decoded, as the key written in `form`."""
    return json.dumps(value).replace("@KEY@", form)


def readable_strings(value):
    """Every string of a JSON value, and of the JSON texts and event streams
    inside them, as a reader decoding them once reads them; a stream's text
    deltas also joined."""
    if isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from readable_strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from readable_strings(v)
    elif isinstance(value, str):
        yield value
        try:
            yield from readable_strings(json.loads(value))
        except ValueError:
            events = []
            for line in value.splitlines():
                try:
                    events.append(json.loads(line.removeprefix("data:")))
                except ValueError:
                    pass
            yield from readable_strings(events)
            yield "".join(c["delta"].get("content") or "" for e in events if isinstance(e, dict)
                          for c in e.get("choices", []) if isinstance(c.get("delta"), dict))


def assert_key_unreadable(recording_text, *more):
    for line in recording_text.splitlines():
        assert not any(FORM_KEY in s for s in readable_strings(json.loads(line)))
    for text in more:
        assert FORM_KEY not in text


@pytest.mark.parametrize("form", KEY_FORMS.values(), ids=KEY_FORMS.keys())
@pytest.mark.parametrize("road", ["answer", "error", "stream"])
def test_an_echoed_key_is_redacted_in_every_form(service, tmp_path, form, road):
    model = drelvo.openai(FORM_KEY, "gpt-4o-mini", service.base_url)
    said = f"Your key is @KEY@ and no other"
    raised = ""
    drelvo.init_recording(str(tmp_path))
    try:
        if road == "answer":
            service.queue(Reply(body=json_text_with(completion({"model": "m"}, said), form).encode()))
            model.generate_text('"echo"')
        elif road == "error":
            service.queue(Reply(status=400, body=json_text_with({"error": {"message": said, "type": "x"}}, form).encode()))
            with pytest.raises(drelvo.APICallError) as e:
                model.generate_text('"echo"', '{"max_retries": 0}')
            raised = str(e.value)
            assert "Your key is [REDACTED] and no other" in raised
        else:
            service.queue(Reply(events=[json_text_with({"choices": [{"index": 0, "delta": {"content": said}}]}, form),
                                {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}]))
            stream_text(model, "echo")
    finally:
        drelvo.recording_stop()
    recording = (tmp_path / "recordings.jsonl").read_text()
    replayed = drelvo.mock_replay(recording).generate_text('"echo"') if road != "error" else ""
    assert_key_unreadable(recording, raised, replayed)
    if road != "error":
        assert "Your key is [REDACTED] and no other" in json.loads(replayed)["text"]


def test_a_key_streamed_in_pieces_cannot_be_put_together_again(service, tmp_path):
    model = drelvo.openai(FORM_KEY, "gpt-4o-mini", service.base_url)
    pieces = ["Here: sk-Live+K", "ey/0123", "456789abcdef. Done"]
    service.queue(Reply(events=[{"id": "c", "choices": [{"index": 0, "delta": {"content": p}}]} for p in pieces]
                        + [{"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}]))
    drelvo.init_recording(str(tmp_path))
    try:
        streamed = "".join(p["TextDelta"]["delta"] for p in stream_text(model, "pieces") if "TextDelta" in p)
    finally:
        drelvo.recording_stop()
    assert streamed == "".join(pieces)  # the caller gets what the service sent
    recording = (tmp_path / "recordings.jsonl").read_text()
    replay = drelvo.mock_replay(recording)
    replayed = "".join(p["TextDelta"]["delta"] for p in stream_text(replay, "pieces") if "TextDelta" in p)
    assert replayed == "Here: [REDACTED]. Done"
    assert_key_unreadable(recording, replayed, replay.generate_text('"pieces"'))


def test_a_cap_cuts_after_redaction_so_no_part_of_a_key_is_kept(service, tmp_path):
    model = drelvo.openai(FORM_KEY, "gpt-4o-mini", service.base_url)
    # A 500 body whose key straddles the 64 KiB the error keeps.
    error_body = b"x" * (65_536 - 10) + FORM_KEY.encode() + b"y" * 1_000
    # A stream whose key straddles the 1 MiB the recording keeps.
    head, tail = b'data: {"choices":[{"index":0,"delta":{"content":"', b'"}}]}\n\n'
    padding = head + b"p" * (1_048_576 - 10 - 2 * len(head) - len(tail)) + tail
    stream = padding + head + FORM_KEY.encode() + b" and more" + tail + b"q" * 70_000 + b"\n\ndata: [DONE]\n\n"
    service.queue(Reply(status=500, body=error_body))
    drelvo.init_recording(str(tmp_path))
    try:
        with pytest.raises(drelvo.APICallError) as e:
            model.generate_text('"straddle"', '{"max_retries": 0}')
        service.queue(RawStream([(0, stream)]))
        stream_text(model, "straddle stream")
    finally:
        drelvo.recording_stop()
    recording = (tmp_path / "recordings.jsonl").read_text()
    raised = str(e.value)
    assert "truncated, full error body" in raised and raised.count("x") >= 65_000
    for text in (raised, recording):
        assert FORM_KEY[:6] not in text and FORM_KEY[-6:] not in text
    error, streamed = [json.loads(line) for line in recording.splitlines()]
    assert error["exchanges"][0]["response"]["body"] == (
        "x" * (65_536 - 10) + f"[REDACTED]\u2026(truncated, full error body {len(error_body)} bytes)")
    body = streamed["exchanges"][0]["response"]["body"]
    assert body.endswith("\u2026(truncated)") and len(body.encode()) <= 1_048_576 + 20


def test_many_copies_of_a_key_in_one_body_are_all_redacted(service, tmp_path):
    model = drelvo.openai(FORM_KEY, "gpt-4o-mini", service.base_url)
    drelvo.init_recording(str(tmp_path))
    try:
        model.generate_text(json.dumps(FORM_KEY * 111_111))
    finally:
        drelvo.recording_stop()
    recording = (tmp_path / "recordings.jsonl").read_text()
    assert FORM_KEY[:8] not in recording and recording.count("[REDACTED]") > 111_111
