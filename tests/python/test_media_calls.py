"""What every media call does alike, whatever its service: a time limit of
its own in the options, one Content-Type header, and options whose members
have a natural default. Each call runs against a local fake service that
answers every request in a thread of its own and keeps the raw headers."""

import base64
import http.server
import json
import re
import struct
import threading
import time

import pytest

import drelvo
import sdk_requests
from user_words import assert_in_users_words

PNG = {"File": {"media_type": "image/png", "data": {"Base64": "AQID"}}}
VIDEO_DONE = {"name": "op1", "done": True,
              "response": {"generateVideoResponse": {"generatedSamples": [{"video": {"uri": "https://v"}}]}}}


def opts(base, extra):
    """The options text of a call: `base` with the members of `extra`, or
    `extra` itself when it is a text."""
    return extra if isinstance(extra, str) else json.dumps({**base, **extra})


# name: (path of the first request, its answer, the call given the base URL and extra options)
CALLS = {
    "openai embed": ("/v1/embeddings", {"data": [{"embedding": [0.5]}]},
                     lambda url, o: drelvo.openai_embedding("k", "m", url + "/v1").embed(
                         '["a"]', opts({"values": []}, o))),
    "openai image": ("/v1/images/generations", {"data": [{"b64_json": "SU1H"}]},
                     lambda url, o: drelvo.openai_image("k", "gpt-image-1", url + "/v1").generate(
                         opts({"prompt": "p"}, o))),
    "openai image edit": ("/v1/images/edits", {"data": [{"b64_json": "SU1H"}]},
                          lambda url, o: drelvo.openai_image("k", "gpt-image-1", url + "/v1").generate(
                              opts({"prompt": "p", "files": [PNG]}, o))),
    "openai speech": ("/v1/audio/speech", b"ID3",
                      lambda url, o: drelvo.openai_speech("k", "tts-1", url + "/v1").generate(
                          opts({"text": "hi"}, o))),
    "openai transcription": ("/v1/audio/transcriptions", {"text": "hi"},
                             lambda url, o: drelvo.openai_transcription("k", "whisper-1", url + "/v1").generate(
                                 "AQID", "audio/wav", opts({"audio": {"Base64": ""}, "media_type": ""}, o))),
    "openai upload": ("/v1/files", {"id": "file-1"},
                      lambda url, o: drelvo.openai_files("k", url + "/v1").upload_file(
                          "AQID", "text/plain", opts({"data": {"Text": {"text": ""}}, "media_type": ""}, o))),
    "cohere embed": ("/v2/embed", {"embeddings": {"float": [[0.5]]}},
                     lambda url, o: drelvo.cohere_embedding("k", "m", url + "/v2").embed(
                         '["a"]', opts({"values": []}, o))),
    "cohere rerank": ("/v2/rerank", {"results": [{"index": 0, "relevance_score": 0.5}]},
                      lambda url, o: drelvo.cohere_reranking("k", "m", url + "/v2").rerank(
                          "q", '{"Text": {"values": ["a"]}}',
                          opts({"documents": {"Text": {"values": []}}, "query": ""}, o))),
    "google embed": ("/v1beta/models/m:embedContent", {"embedding": {"values": [0.5]}},
                     lambda url, o: drelvo.google_embedding("k", "m", url + "/v1beta").embed(
                         '["a"]', opts({"values": []}, o))),
    "google imagen": ("/v1beta/models/imagen-4.0-generate-001:predict", {"predictions": [{"bytesBase64Encoded": "SU1H"}]},
                      lambda url, o: drelvo.google_image("k", "imagen-4.0-generate-001", url + "/v1beta").generate(
                          opts({"prompt": "p"}, o))),
    "google gemini image": ("/v1beta/models/gemini-2.5-flash-image:generateContent",
                            {"candidates": [{"content": {"parts": [{"inlineData": {"mimeType": "image/png",
                                                                                   "data": "SU1H"}}]}}]},
                            lambda url, o: drelvo.google_image("k", "gemini-2.5-flash-image", url + "/v1beta")
                            .generate(opts({"prompt": "p"}, o))),
    "google video": ("/v1beta/models/veo:predictLongRunning", {"name": "operations/op1"},
                     lambda url, o: drelvo.google_video("k", "veo", url + "/v1beta").generate(
                         opts({"prompt": "p"}, o))),
    "tavily search": ("/search", {"results": []},
                      lambda url, o: drelvo.tavily_search("k", url).search("q", opts({"query": "q"}, o))),
}

# The calls that send the caller's headers: all but the upload, whose
# options have none.
WITH_HEADERS = [name for name in CALLS if name != "openai upload"]


class FakeService:
    """Answers the first request of a call (after `delay` seconds) and the
    video operation's poll; records each request's path, Content-Type
    values and JSON body."""

    def __init__(self, name, delay=0.0):
        path, reply, self.call = CALLS[name]
        self.requests = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            disable_nagle_algorithm = True

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                service.requests.append({"path": self.path, "content_types": self.headers.get_all("Content-Type"),
                                         "body": body, "headers": self.headers.items()})
                time.sleep(delay)
                self.answer(reply if self.path == path else {"error": {"message": "no such path"}},
                            200 if self.path == path else 404)

            def do_GET(self):
                self.answer(VIDEO_DONE)

            def answer(self, value, status=200):
                data = value if isinstance(value, bytes) else json.dumps(value).encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "audio/mpeg" if isinstance(value, bytes) else "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, args=(0.01,), daemon=True).start()

    def __call__(self, **options):
        return json.loads(self.raw(options))

    def raw(self, options):
        """The call with `options` as a dict of members or as the whole text."""
        return self.call(f"http://127.0.0.1:{self.server.server_address[1]}", options)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def service():
    made = []

    def make(name, delay=0.0):
        made.append(FakeService(name, delay))
        return made[-1]

    yield make
    for s in made:
        s.close()


@pytest.mark.parametrize("name", list(CALLS))
def test_a_call_ends_at_its_own_time_limit_and_is_sent_once(service, name):
    slow = service(name, delay=1.0)
    started = time.monotonic()
    with pytest.raises(drelvo.APITimeoutError, match="total timeout after 100ms"):
        slow(timeout={"total_ms": 100})
    assert time.monotonic() - started < 0.5
    time.sleep(0.2)
    assert len(slow.requests) == 1


@pytest.mark.parametrize("name", list(CALLS))
def test_a_call_within_its_time_limit_succeeds(service, name):
    service(name)(timeout={"total_ms": 10000, "first_chunk_ms": 5000, "chunk_ms": None})


@pytest.mark.parametrize("name", list(CALLS))
def test_option_members_nothing_reads_are_warned_about(service, name):
    fake = service(name)
    warnings = fake(timeout={"totl_ms": 10000}, zz={"a": 1})["warnings"]
    assert [(w["Unsupported"]["feature"], w["Unsupported"]["details"]) for w in warnings[:2]] == [
        ("timeout.totl_ms", "unknown member, ignored; did you mean `total_ms`?"), ("zz", "unknown member, ignored")]
    assert "zz" not in json.dumps(fake().get("warnings"))


# Options of a wrong shape, refused before anything is sent, in the words of
# a Python user.
BAD_OPTIONS = [
    ({"timeout": {"total_ms": "5"}}, "member `timeout.total_ms`: invalid type: string \"5\", "
     "expected an integer from 0 to 18446744073709551615"),
    ({"timeout": [5000]}, "member `timeout`: invalid type: an array, expected an object with members `total_ms`, "
     "`first_chunk_ms`, `chunk_ms`"),
    ({"provider_options": []}, "member `provider_options`: invalid type: an array, expected an object"),
]


@pytest.mark.parametrize("name", list(CALLS))
@pytest.mark.parametrize("options, message", BAD_OPTIONS)
def test_options_of_a_wrong_shape_are_refused_before_sending(service, name, options, message):
    fake = service(name)
    with pytest.raises(drelvo.InvalidArgumentError) as info:
        fake(**options)
    assert str(info.value).startswith("invalid argument: invalid opts: " + message + " at line 1 column ")
    assert_in_users_words(str(info.value))
    assert fake.requests == []


@pytest.mark.parametrize("make, opts, message", [
    (lambda url: drelvo.openai_image("k", "gpt-image-1", url + "/v1"), "{}", "missing field `prompt`"),
    (lambda url: drelvo.google_image("k", "imagen-4.0-generate-001", url + "/v1beta"), '{"n": 2}',
     "missing field `prompt`"),
    (lambda url: drelvo.google_video("k", "veo", url + "/v1beta"), "{}", "missing field `prompt` (or `image`)"),
    (lambda url: drelvo.openai_image("k", "gpt-image-1", url + "/v1"), '{"size": "1024x1024", "prompt": "p"}',
     'member `size`: invalid type: string "1024x1024", expected an object such as {"width": 1024, "height": 1024} '
     "at line 1 column 20"),
    (lambda url: drelvo.openai_speech("k", "tts-1", url + "/v1"), '{"txt": "hi"}', "missing field `text` "
     "at line 1 column 13"),
])
def test_a_generation_without_what_it_needs_is_refused_before_sending(service, make, opts, message):
    fake = service("openai image")
    with pytest.raises(drelvo.InvalidArgumentError) as info:
        make(f"http://127.0.0.1:{fake.server.server_address[1]}").generate(opts)
    assert str(info.value) == "invalid argument: invalid opts: " + message
    assert_in_users_words(str(info.value))
    assert fake.requests == []


@pytest.mark.parametrize("name", WITH_HEADERS)
def test_a_content_type_header_of_the_caller_is_never_sent_twice(service, name):
    fake = service(name)
    fake(headers={"Content-Type": "application/json", "X-Extra": "1"})
    types = fake.requests[0]["content_types"]
    assert len(types) == 1
    if name == "openai image edit":
        assert types[0].startswith("multipart/form-data; boundary=")


@pytest.mark.parametrize("name", WITH_HEADERS)
def test_a_call_header_in_another_case_replaces_the_models_own(service, name):
    fake = service(name)
    credential = "x-goog-api-key" if name.startswith("google") else "authorization"
    fake(headers={credential.upper(): "call-key"})
    sent = [v for n, v in fake.requests[0]["headers"] if n.lower() == credential]
    assert sent == ["call-key"]


@pytest.mark.parametrize("name", ["openai image", "google imagen", "google gemini image", "google video"])
def test_the_smallest_generation_needs_only_a_prompt(service, name):
    fake = service(name)
    assert fake()["warnings"] == []
    assert fake(n=None, provider_options=None)["warnings"] == []
    sent = [json.loads(r["body"]) for r in fake.requests]
    assert sent[0] == sent[1]
    if name == "openai image":
        assert sent[0]["n"] == 1
    if name == "google imagen":
        assert sent[0]["parameters"]["sampleCount"] == 1


# Every member of every media call's options, and what happens to it: sent
# to the service (checked in the request), or named in a warning, or the
# call refused. A member an argument replaces is named when it holds
# something else than the argument, and the argument is what is sent.
def json_body(request):
    return json.loads(request["body"])


def header(request, name):
    return {n.lower(): v for n, v in request["headers"]}.get(name)


def form_field(name, value):
    return f'name="{name}"\r\n\r\n{value}\r\n'.encode()


def sent(check):
    def outcome(fake, result, error):
        assert fake.requests and check(fake.requests[0]), (fake.requests[:1], error)
    return outcome


def warned(feature):
    def outcome(fake, result, error):
        assert error is None, error
        assert feature in [next(iter(w.values())).get("feature") for w in result["warnings"]], result["warnings"]
    return outcome


def refused(kind, match):
    def outcome(fake, result, error):
        assert isinstance(error, kind) and re.search(match, str(error)), error
        assert fake.requests == []
    return outcome


HEADERS = ({"X-Trace": "1"}, [sent(lambda r: header(r, "x-trace") == "1")])
TIMEOUT = ({"total_ms": 0}, [refused(drelvo.APITimeoutError, "total timeout")])
EMBEDDED_TEXT = {"openai embed": lambda b: b["input"] == ["a"], "cohere embed": lambda b: b["texts"] == ["a"],
                 "google embed": lambda b: b["content"]["parts"] == [{"text": "a"}]}
EMBEDDING_SETTING = {"openai embed": ({"openai": {"dimensions": 3}}, lambda b: b["dimensions"] == 3),
                     "cohere embed": ({"cohere": {"truncate": "END"}}, lambda b: b["truncate"] == "END"),
                     "google embed": ({"google": {"taskType": "CLUSTERING"}}, lambda b: b["taskType"] == "CLUSTERING")}
SIZE = {"width": 512, "height": 512}
WIDE = {"width": 16, "height": 9}
NO_IMAGEN_EDIT = "unsupported functionality: Google Gemini API does not support image editing"

MEMBERS = {
    **{name: {
        "values": (["b"], [warned("values"), sent(lambda r, n=name: EMBEDDED_TEXT[n](json_body(r)))]),
        "provider_options": (EMBEDDING_SETTING[name][0],
                             [sent(lambda r, n=name: EMBEDDING_SETTING[n][1](json_body(r)))]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    } for name in ("openai embed", "cohere embed", "google embed")},
    "openai image": {
        "prompt": ("q", [sent(lambda r: json_body(r)["prompt"] == "q")]),
        "n": (2, [sent(lambda r: json_body(r)["n"] == 2)]),
        "size": (SIZE, [sent(lambda r: json_body(r)["size"] == "512x512")]),
        "aspect_ratio": (WIDE, [warned("aspectRatio")]),
        "seed": (7, [warned("seed")]),
        "files": ([PNG], [sent(lambda r: r["path"] == "/v1/images/edits")]),
        "mask": (PNG, [warned("mask"), sent(lambda r: r["path"] == "/v1/images/generations")]),
        "provider_options": ({"openai": {"quality": "high"}}, [sent(lambda r: json_body(r)["quality"] == "high")]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "openai image edit": {
        "prompt": ("q", [sent(lambda r: form_field("prompt", "q") in r["body"])]),
        "n": (2, [sent(lambda r: form_field("n", 2) in r["body"])]),
        "size": (SIZE, [sent(lambda r: form_field("size", "512x512") in r["body"])]),
        "aspect_ratio": (WIDE, [warned("aspectRatio")]),
        "seed": (7, [warned("seed")]),
        "files": ([PNG, PNG], [sent(lambda r: r["body"].count(b'name="image[]"') == 2)]),
        "mask": (PNG, [sent(lambda r: b'name="mask"; filename="mask.png"' in r["body"])]),
        "provider_options": ({"openai": {"inputFidelity": "high"}},
                             [sent(lambda r: form_field("input_fidelity", "high") in r["body"])]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "openai speech": {
        "text": ("bye", [sent(lambda r: json_body(r)["input"] == "bye")]),
        "voice": ("nova", [sent(lambda r: json_body(r)["voice"] == "nova")]),
        "output_format": ("wav", [sent(lambda r: json_body(r)["response_format"] == "wav")]),
        "instructions": ("calm", [sent(lambda r: json_body(r)["instructions"] == "calm")]),
        "speed": (1.5, [sent(lambda r: json_body(r)["speed"] == 1.5)]),
        "language": ("fr", [warned("language")]),
        "provider_options": ({"openai": {"x": 1}}, [warned("provider_options.openai.x")]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "openai transcription": {
        "audio": ({"Base64": "BAUG"}, [warned("audio"), sent(lambda r: b"\r\n\r\n\x01\x02\x03\r\n" in r["body"])]),
        "media_type": ("audio/mpeg", [warned("media_type"), sent(lambda r: b'filename="audio.wav"' in r["body"])]),
        "provider_options": ({"openai": {"language": "fr"}}, [sent(lambda r: form_field("language", "fr") in r["body"])]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "openai upload": {
        "data": ({"Text": {"text": "other"}}, [warned("data"), sent(lambda r: b"\r\n\r\n\x01\x02\x03\r\n" in r["body"])]),
        "media_type": ("application/pdf", [warned("media_type"),
                                           sent(lambda r: b"Content-Type: text/plain\r\n" in r["body"])]),
        "filename": ("notes.txt", [sent(lambda r: b'filename="notes.txt"' in r["body"])]),
        "provider_options": ({"openai": {"purpose": "batch"}}, [sent(lambda r: form_field("purpose", "batch") in r["body"])]),
        "timeout": TIMEOUT,
    },
    "cohere rerank": {
        "documents": ({"Text": {"values": ["b"]}}, [warned("documents"), sent(lambda r: json_body(r)["documents"] == ["a"])]),
        "query": ("other", [warned("query"), sent(lambda r: json_body(r)["query"] == "q")]),
        "top_n": (1, [sent(lambda r: json_body(r)["top_n"] == 1)]),
        "provider_options": ({"cohere": {"priority": 1}}, [sent(lambda r: json_body(r)["priority"] == 1)]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "google imagen": {
        "prompt": ("q", [sent(lambda r: json_body(r)["instances"] == [{"prompt": "q"}])]),
        "n": (2, [sent(lambda r: json_body(r)["parameters"]["sampleCount"] == 2)]),
        "size": (SIZE, [warned("size")]),
        "aspect_ratio": (WIDE, [sent(lambda r: json_body(r)["parameters"]["aspectRatio"] == "16:9")]),
        "seed": (7, [warned("seed")]),
        "files": ([PNG], [refused(drelvo.UnsupportedFunctionalityError, NO_IMAGEN_EDIT)]),
        "mask": (PNG, [refused(drelvo.UnsupportedFunctionalityError, "does not support image editing with masks")]),
        "provider_options": ({"google": {"personGeneration": "allow_adult"}},
                             [sent(lambda r: json_body(r)["parameters"]["personGeneration"] == "allow_adult")]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "google gemini image": {
        "prompt": ("q", [sent(lambda r: json_body(r)["contents"][0]["parts"] == [{"text": "q"}])]),
        "n": (2, [refused(drelvo.UnsupportedFunctionalityError, "do not support generating a set number of images")]),
        "size": (SIZE, [warned("size")]),
        "aspect_ratio": (WIDE, [sent(lambda r: json_body(r)["generationConfig"]["imageConfig"] == {"aspectRatio": "16:9"})]),
        "seed": (7, [sent(lambda r: json_body(r)["generationConfig"]["seed"] == 7)]),
        "files": ([PNG], [sent(lambda r: json_body(r)["contents"][0]["parts"][1]["inlineData"]["data"] == "AQID")]),
        "mask": (PNG, [refused(drelvo.UnsupportedFunctionalityError, "do not support mask-based image editing")]),
        "provider_options": ({"google": {"temperature": 0.5}},
                             [sent(lambda r: json_body(r)["generationConfig"]["temperature"] == 0.5)]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "google video": {
        "prompt": ("q", [sent(lambda r: json_body(r)["instances"][0]["prompt"] == "q")]),
        "n": (2, [warned("n")]),
        "aspect_ratio": (WIDE, [sent(lambda r: json_body(r)["parameters"]["aspectRatio"] == "16:9")]),
        "resolution": ({"width": 1280, "height": 720}, [warned("resolution")]),
        "duration": (8, [sent(lambda r: json_body(r)["parameters"]["durationSeconds"] == 8)]),
        "fps": (24, [sent(lambda r: json_body(r)["parameters"]["fps"] == 24)]),
        "seed": (7, [sent(lambda r: json_body(r)["parameters"]["seed"] == 7)]),
        "image": (PNG, [sent(lambda r: "image" in json_body(r)["instances"][0])]),
        "frame_images": ([{"image": PNG, "frame_type": "LastFrame"}], [warned("frame_images")]),
        "input_references": ([PNG], [warned("input_references")]),
        "generate_audio": (True, [sent(lambda r: json_body(r)["parameters"]["generateAudio"] is True)]),
        "provider_options": ({"google": {"x": 1}}, [warned("provider_options")]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
    "tavily search": {
        "query": ("r", [sent(lambda r: json_body(r)["query"] == "r"), warned("query")]),
        "max_results": (5, [sent(lambda r: json_body(r)["max_results"] == 5)]),
        "include_raw_content": (True, [sent(lambda r: json_body(r)["include_raw_content"] is True)]),
        "time_range": ("week", [warned("time_range")]),
        "include_domains": (["a.example"], [sent(lambda r: json_body(r)["include_domains"] == ["a.example"])]),
        "exclude_domains": (["b.example"], [sent(lambda r: json_body(r)["exclude_domains"] == ["b.example"])]),
        "provider_options": ({"tavily": {"x": 1}}, [warned("provider_options.tavily.x")]),
        "headers": HEADERS,
        "timeout": TIMEOUT,
    },
}


def members_of(fake):
    """The members of a call's options, as its reader lists them."""
    with pytest.raises(drelvo.InvalidArgumentError) as info:
        fake.raw("[1]")
    return re.search(r"expected an object with members (.*) at line", str(info.value)).group(1).strip("`").split("`, `")


@pytest.mark.parametrize("name", list(CALLS))
def test_the_member_table_holds_every_member_of_every_call(service, name):
    assert list(MEMBERS[name]) == members_of(service(name))


@pytest.mark.parametrize("name, member", [(name, member) for name in MEMBERS for member in MEMBERS[name]])
def test_every_member_is_used_or_named(service, name, member):
    value, outcomes = MEMBERS[name][member]
    fake = service(name)
    result = error = None
    try:
        result = fake(**{member: value})
    except drelvo.DrelvoError as e:
        error = e
    for outcome in outcomes:
        outcome(fake, result, error)


@pytest.mark.parametrize("name", list(CALLS))
def test_placeholders_and_stream_limits(service, name):
    # The members an argument replaces, left empty as the reader asks, are no
    # warning; the stream limits of a time limit are, a media call reading
    # its answer whole.
    fake = service(name)
    assert fake()["warnings"] == []
    warnings = fake(timeout={"total_ms": 60000, "first_chunk_ms": 5000, "chunk_ms": 1000})["warnings"]
    assert [w["Unsupported"]["feature"] for w in warnings] == ["timeout.first_chunk_ms", "timeout.chunk_ms"]


# Each family's answer holding the given vectors, for two texts.
EMBEDDING_ANSWERS = {
    "openai embed": lambda vectors: {"data": [{"object": "embedding", "index": i, "embedding": v}
                                              for i, v in enumerate(vectors)]},
    "cohere embed": lambda vectors: {"embeddings": {"float": vectors}},
    "google embed": lambda vectors: {"embeddings": [{"values": v} for v in vectors]},
}
EMBEDDING_PATHS = {"openai embed": "/v1/embeddings", "cohere embed": "/v2/embed",
                   "google embed": "/v1beta/models/m:batchEmbedContents"}
NAN_BASE64 = base64.b64encode(struct.pack("<f", float("nan"))).decode()


@pytest.mark.parametrize("name", list(EMBEDDING_ANSWERS))
@pytest.mark.parametrize("bad", [[3, None], [0.5, "x"], [1, [2]], [True], [1e39], NAN_BASE64, {}, None],
                         ids=["null", "text", "array", "bool", "beyond-float", "nan", "object", "none"])
def test_a_vector_that_is_not_all_floats_fails_the_embedding(service, monkeypatch, name, bad):
    monkeypatch.setitem(CALLS, name, (EMBEDDING_PATHS[name], EMBEDDING_ANSWERS[name]([[0.5, 1], bad]),
                                      lambda url, o: CALLS_EMBED[name](url).embed('["a", "b"]')))
    with pytest.raises(drelvo.InvalidResponseDataError, match="embedding 1 of the answer cannot be decoded"):
        service(name)()


@pytest.mark.parametrize("name", list(EMBEDDING_ANSWERS))
def test_whole_vectors_are_read(service, monkeypatch, name):
    monkeypatch.setitem(CALLS, name, (EMBEDDING_PATHS[name], EMBEDDING_ANSWERS[name]([[0.5, 1], [-2, 3e38]]),
                                      lambda url, o: CALLS_EMBED[name](url).embed('["a", "b"]')))
    assert service(name)()["embeddings"] == [[0.5, 1.0], [-2.0, pytest.approx(3e38, rel=1e-6)]]


CALLS_EMBED = {
    "openai embed": lambda url: drelvo.openai_embedding("k", "m", url + "/v1"),
    "cohere embed": lambda url: drelvo.cohere_embedding("k", "m", url + "/v2"),
    "google embed": lambda url: drelvo.google_embedding("k", "m", url + "/v1beta"),
}


# Each family's answer as its service sends it, vectors in the order given
# (OpenAI's elements carry the index of their text), read by the family's
# SDK first.
def openai_answer(vectors, order=None):
    order = order or list(range(len(vectors)))
    return {"object": "list", "model": "m",
            "data": [{"object": "embedding", "index": i, "embedding": vectors[i]} for i in order],
            "usage": {"prompt_tokens": 4, "total_tokens": 4}}


SERVICE_EMBEDDING_ANSWERS = {
    "openai embed": openai_answer,
    "cohere embed": lambda vectors: {"id": "e-1", "response_type": "embeddings_by_type", "texts": [],
                                     "embeddings": {"float": vectors},
                                     "meta": {"api_version": {"version": "2"}, "billed_units": {"input_tokens": 4}}},
    "google embed": lambda vectors: {"embeddings": [{"values": v} for v in vectors]},
}


def sdk_reads(name, answer):
    if name == "openai embed":
        from openai.types import CreateEmbeddingResponse
        return [e.embedding for e in sorted(CreateEmbeddingResponse.model_validate(answer).data, key=lambda e: e.index)]
    if name == "cohere embed":
        import cohere
        return cohere.EmbedByTypeResponse.model_validate(answer).embeddings.float_
    from google.genai import types as g
    return [e.values for e in g.EmbedContentResponse.model_validate(answer).embeddings]


def embedding_call(monkeypatch, name, answer, texts, opts=None):
    monkeypatch.setitem(CALLS, name, (EMBEDDING_PATHS[name], answer,
                                      lambda url, o: CALLS_EMBED[name](url).embed(json.dumps(texts), opts)))


@pytest.mark.parametrize("name", list(SERVICE_EMBEDDING_ANSWERS))
@pytest.mark.parametrize("count", [1, 3])
def test_a_vector_count_other_than_the_texts_fails(service, monkeypatch, name, count):
    # Vectors pair with texts by position: one short or over would shift them.
    answer = SERVICE_EMBEDDING_ANSWERS[name]([[float(i)] for i in range(count)])
    assert len(sdk_reads(name, answer)) == count
    embedding_call(monkeypatch, name, answer, ["a", "b"])
    with pytest.raises(drelvo.InvalidResponseDataError,
                       match=f"the answer has {count} embeddings? for 2 texts"):
        service(name)()


@pytest.mark.parametrize("name", list(SERVICE_EMBEDDING_ANSWERS))
def test_vectors_come_back_in_the_order_of_the_texts(service, monkeypatch, name):
    vectors = [[0.5], [1.5], [2.5]]
    answer = openai_answer(vectors, [2, 0, 1]) if name == "openai embed" else SERVICE_EMBEDDING_ANSWERS[name](vectors)
    assert sdk_reads(name, answer) == vectors
    embedding_call(monkeypatch, name, answer, ["a", "b", "c"])
    result = service(name)()
    assert result["embeddings"] == vectors and result["warnings"] == []


# Each family's settings, one it does not have and one of the wrong type:
# the two warned about, and what the body then holds instead.
EMBEDDING_OPTIONS = {
    "openai embed": ("openai", {"dimensions": 8, "encodingFormat": "int8", "truncate": "END"},
                     ["encodingFormat", "truncate"],
                     lambda body: body["encoding_format"] == "float" and body["dimensions"] == 8 and "truncate" not in body),
    "cohere embed": ("cohere", {"inputType": "search_document", "outputDimension": "8", "encodingFormat": "float"},
                     ["outputDimension", "encodingFormat"],
                     lambda body: body["input_type"] == "search_document" and "output_dimension" not in body),
    "google embed": ("google", {"taskType": "CLUSTERING", "outputDimensionality": 8.5, "title": "t"},
                     ["outputDimensionality", "title"],
                     lambda body: all(r.get("taskType") == "CLUSTERING" and "outputDimensionality" not in r
                                      and "title" not in r for r in body["requests"])),
}


@pytest.mark.parametrize("name", list(EMBEDDING_OPTIONS))
def test_embedding_options_not_sent_are_warned_about(service, monkeypatch, name):
    provider, options, unsent, body_ok = EMBEDDING_OPTIONS[name]
    embedding_call(monkeypatch, name, SERVICE_EMBEDDING_ANSWERS[name]([[0.5], [1.5]]), ["a", "b"],
                   json.dumps({"values": [], "provider_options": {provider: options}}))
    fake = service(name)
    result = fake()
    assert sorted(w["Unsupported"]["feature"] for w in result["warnings"]) == sorted(
        f"provider_options.{provider}.{key}" for key in unsent)
    assert body_ok(json.loads(fake.requests[0]["body"]))


def test_openai_embeddings_come_as_base64_when_asked(service, monkeypatch):
    answer = openai_answer([[0.5, 2.0]])
    answer["data"][0]["embedding"] = base64.b64encode(struct.pack("<2f", 0.5, 2.0)).decode()
    embedding_call(monkeypatch, "openai embed", answer, ["a"],
                   json.dumps({"values": [], "provider_options": {"openai": {"encodingFormat": "base64"}}}))
    fake = service("openai embed")
    assert fake()["embeddings"] == [[0.5, 2.0]]
    from openai.types import embedding_create_params
    body = json.loads(fake.requests[0]["body"])
    assert body["encoding_format"] == "base64"
    assert not sdk_requests.conformance(body, embedding_create_params.EmbeddingCreateParams)
