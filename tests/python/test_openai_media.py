"""The OpenAI media factories and the media classes against a local fake
service (pytest-httpserver, whose werkzeug request parses multipart bodies
the way a real server does): what goes on the wire and what comes back."""

import base64
import inspect
import json
import struct
import threading
import time

import pytest
from werkzeug import Response

import drelvo

FACTORIES = {
    "openai_embedding": (drelvo.EmbeddingModel, "An OpenAI embedding model."),
    "openai_speech": (drelvo.SpeechModel, "An OpenAI speech (text-to-speech) model."),
    "openai_image": (drelvo.ImageModel, "An OpenAI image model."),
    "openai_transcription": (drelvo.TranscriptionModel, "An OpenAI transcription model; a realtime one also serves\n`start_transcription_session`."),
    "openai_files": (drelvo.Files, "A file uploader for the OpenAI Files API."),
}

MEDIA_CLASSES = ["EmbeddingModel", "SpeechModel", "ImageModel", "TranscriptionModel", "RerankingModel",
                 "VideoModel", "SearchModel", "Files"]


def base_url(httpserver):
    return httpserver.url_for("/v1")


def floats_b64(values):
    return base64.b64encode(struct.pack(f"<{len(values)}f", *values)).decode()


class Recorder:
    """Answers every request with `respond(request)` and keeps what came in."""

    def __init__(self, httpserver, path, respond):
        self.requests = []

        def handler(request):
            self.requests.append({"headers": dict(request.headers), "json": request.get_json(silent=True),
                                  "form": request.form.to_dict(flat=False),
                                  "files": {k: [(f.filename, f.mimetype, f.read()) for f in request.files.getlist(k)]
                                            for k in request.files},
                                  "content_type": request.content_type})
            return respond(request)

        httpserver.expect_request(path, method="POST").respond_with_handler(handler)

    @property
    def last(self):
        return self.requests[-1]


def json_reply(value, status=200):
    return lambda request: Response(json.dumps(value), status=status, content_type="application/json")


def test_module_order_and_class_surface():
    names = drelvo.__all__
    at = names.index("ProviderHandle")
    classes = [n for n in names[at + 1:] if n in MEDIA_CLASSES]
    assert classes == MEDIA_CLASSES
    assert names.index("Files") < names.index("openai_embedding")
    factories = [n for n in names if n in FACTORIES]
    assert factories == list(FACTORIES)
    for name in MEDIA_CLASSES:
        cls = getattr(drelvo, name)
        with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
            cls()
        assert len([n for n in vars(cls) if not n.startswith("__")]) == 1


@pytest.mark.parametrize("name", list(FACTORIES))
def test_factory_signatures_and_docstrings(name):
    fn = getattr(drelvo, name)
    params = ["api_key", "base_url"] if name == "openai_files" else ["api_key", "model_id", "base_url"]
    assert [p.name for p in inspect.signature(fn).parameters.values()] == params
    assert fn.__doc__ == FACTORIES[name][1]
    args = ["k"] if name == "openai_files" else ["k", "m"]
    assert type(fn(*args)) is FACTORIES[name][0]
    with pytest.raises(TypeError):
        fn(None, *args[1:])


@pytest.mark.parametrize("cls, method, signature, first_line", [
    ("EmbeddingModel", "embed", "($self, values_json, opts_json=None)", "Embed texts."),
    ("SpeechModel", "generate", "($self, opts_json)", "Speak a text."),
    ("ImageModel", "generate", "($self, opts_json)", "Generate images."),
    ("TranscriptionModel", "generate", "($self, audio_base64, media_type, opts_json=None)", "Transcribe a whole audio file."),
    ("RerankingModel", "rerank", "($self, query, docs_json, opts_json=None)", "Rank documents by their relevance"),
    ("VideoModel", "generate", "($self, opts_json)", "Generate a video"),
    ("SearchModel", "search", "($self, query, opts_json=None)", "Search the web"),
    ("Files", "upload_file", "($self, data_base64, media_type, opts_json=None)", "Upload a file."),
])
def test_method_signatures(cls, method, signature, first_line):
    fn = getattr(getattr(drelvo, cls), method)
    assert fn.__text_signature__ == signature
    assert fn.__doc__.startswith(first_line)


def test_embed_sends_all_texts_and_reads_both_vector_forms(httpserver):
    rec = Recorder(httpserver, "/v1/embeddings", json_reply({
        "object": "list", "model": "text-embedding-3-small",
        "data": [{"object": "embedding", "index": 0, "embedding": [0.5, -1, 2]},
                 {"object": "embedding", "index": 1, "embedding": floats_b64([0.25, 3.5])}],
        "usage": {"prompt_tokens": 12, "total_tokens": 12}}))
    m = drelvo.openai_embedding("sk-1", "text-embedding-3-small", base_url(httpserver) + "/")
    r = json.loads(m.embed('["a", "b"]', '{"values": [], "provider_options": {"openai": {"dimensions": 256, '
                                        '"user": ""}}, "headers": {"X-Call": "1"}}'))
    assert r["embeddings"] == [[0.5, -1.0, 2.0], [0.25, 3.5]]
    assert r["usage"] == {"tokens": 12}
    assert r["response"]["body"]["model"] == "text-embedding-3-small"
    sent = rec.last
    assert sent["json"] == {"model": "text-embedding-3-small", "input": ["a", "b"], "encoding_format": "float",
                            "dimensions": 256, "user": ""}
    assert list(sent["json"]) == ["model", "input", "encoding_format", "dimensions", "user"]
    assert sent["headers"]["Authorization"] == "Bearer sk-1"
    assert sent["headers"]["X-Call"] == "1"


@pytest.mark.parametrize("opts", [None, "", "  ", " null\n"])
def test_embed_without_options(httpserver, opts):
    rec = Recorder(httpserver, "/v1/embeddings", json_reply({"data": [{"index": 0, "embedding": [1]}]}))
    r = json.loads(drelvo.openai_embedding("k", "e", base_url(httpserver)).embed('["x"]', opts))
    assert r["embeddings"] == [[1.0]] and r["usage"] is None and r["warnings"] == []
    assert rec.last["json"] == {"model": "e", "input": ["x"], "encoding_format": "float"}


def test_embed_sends_every_text_in_one_request_whatever_the_limit(httpserver):
    rec = Recorder(httpserver, "/v1/embeddings",
                   json_reply({"data": [{"index": i, "embedding": [i]} for i in range(3000)]}))
    drelvo.openai_embedding("k", "e", base_url(httpserver)).embed(json.dumps([f"t{i}" for i in range(3000)]))
    assert len(rec.requests) == 1 and len(rec.last["json"]["input"]) == 3000


@pytest.mark.parametrize("element", [
    {"embedding": "not base64!"},
    {"embedding": base64.b64encode(b"123456").decode()},  # 6 bytes: not whole floats
    {"embedding": [0.5, "x", 1]},
    {"embedding": True},
    {"index": 1},
])
def test_an_undecodable_embedding_fails_the_call(httpserver, element):
    # Leaving it out would pair every later vector with the wrong text.
    Recorder(httpserver, "/v1/embeddings", json_reply({"data": [{"embedding": [1]}, element, {"embedding": [2]}]}))
    with pytest.raises(drelvo.InvalidResponseDataError, match="embedding 1 "):
        drelvo.openai_embedding("k", "e", base_url(httpserver)).embed('["a", "b", "c"]')


@pytest.mark.parametrize("values, opts, message", [
    ('[1, 2]', None, "invalid values_json: "),
    ('"a"', None, "invalid values_json: "),
    ('["a"]', '{"provider_options": {}}', "invalid opts: "),
    ('[1]', '{"bad": ', "invalid opts: "),
])
def test_embed_argument_errors(values, opts, message):
    with pytest.raises(drelvo.InvalidArgumentError, match=message):
        drelvo.openai_embedding("k", "e", "http://127.0.0.1:9").embed(values, opts)


def test_service_errors_raise_the_api_error_with_the_services_message(httpserver):
    Recorder(httpserver, "/v1/embeddings", json_reply(
        {"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}}, status=401))
    with pytest.raises(drelvo.APICallError, match="Incorrect API key provided") as info:
        drelvo.openai_embedding("bad", "e", base_url(httpserver)).embed('["a"]')
    assert info.value.status == 401
    assert info.value.provider_code == "invalid_request_error"


def test_a_body_that_is_not_json_is_a_parse_error(httpserver):
    Recorder(httpserver, "/v1/embeddings", lambda request: Response("<html>", content_type="text/html"))
    with pytest.raises(drelvo.JSONParseError):
        drelvo.openai_embedding("k", "e", base_url(httpserver)).embed('["a"]')


def test_other_threads_run_while_a_call_waits(httpserver):
    def slow(request):
        time.sleep(0.5)
        return Response(json.dumps({"data": []}), content_type="application/json")

    Recorder(httpserver, "/v1/embeddings", slow)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=tick)
    t.start()
    try:
        drelvo.openai_embedding("k", "e", base_url(httpserver)).embed('[]')
    finally:
        stop.set()
        t.join()
    assert len(ticks) > 10


def test_speech_returns_the_binary_audio(httpserver):
    audio = bytes(range(256)) * 4
    rec = Recorder(httpserver, "/v1/audio/speech",
                   lambda request: Response(audio, content_type="audio/mpeg"))
    m = drelvo.openai_speech("k", "tts-1", base_url(httpserver))
    r = json.loads(m.generate(json.dumps({"text": "Hello", "output_format": "ogg", "speed": 1.25,
                                          "instructions": "calm", "language": "de"})))
    assert base64.b64decode(r["audio"]["Base64"]) == audio
    assert rec.last["json"] == {"model": "tts-1", "input": "Hello", "voice": "alloy", "response_format": "mp3",
                                "speed": 1.25, "instructions": "calm"}
    assert list(rec.last["json"]) == ["model", "input", "voice", "response_format", "speed", "instructions"]
    assert [w["Unsupported"]["feature"] for w in r["warnings"]] == ["outputFormat", "language"]
    assert r["request"]["body"] == rec.last["json"]
    assert r["response"]["model_id"] == "tts-1"
    assert r["response"]["headers"]["content-type"] == "audio/mpeg"


def test_speech_provider_options_are_warned_about_not_dropped(httpserver):
    from openai.types.audio import speech_create_params
    import sdk_requests
    rec = Recorder(httpserver, "/v1/audio/speech", lambda request: Response(b"ID3", content_type="audio/mpeg"))
    r = json.loads(drelvo.openai_speech("k", "gpt-4o-mini-tts", base_url(httpserver)).generate(json.dumps(
        {"text": "Hello", "voice": "coral", "provider_options": {"openai": {"streamFormat": "sse"},
                                                                "google": {"x": 1}}})))
    assert not sdk_requests.conformance(rec.last["json"], speech_create_params.SpeechCreateParams)
    assert "stream_format" not in rec.last["json"]
    assert [w["Unsupported"]["feature"] for w in r["warnings"]] == ["provider_options.openai.streamFormat"]


@pytest.mark.parametrize("opts", ["", "null"])
def test_speech_and_image_need_options(opts):
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid opts: "):
        drelvo.openai_speech("k", "m", "http://127.0.0.1:9").generate(opts)
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid opts: "):
        drelvo.openai_image("k", "m", "http://127.0.0.1:9").generate(opts)


IMAGE_ANSWER = {
    "created": 5,
    "data": [{"b64_json": base64.b64encode(b"\x89PNG\r\n\x1a\n").decode(), "revised_prompt": "r"}, {"url": "u"}],
    "usage": {"input_tokens": 3, "input_tokens_details": {"image_tokens": 7, "text_tokens": 2}},
}


def test_image_generation(httpserver):
    rec = Recorder(httpserver, "/v1/images/generations", json_reply(IMAGE_ANSWER))
    m = drelvo.openai_image("k", "dall-e-3", base_url(httpserver))
    r = json.loads(m.generate(json.dumps({
        "prompt": "a cat", "n": 2, "size": {"width": 1024, "height": 1536}, "aspect_ratio": {"width": 16, "height": 9},
        "seed": 1, "provider_options": {"openai": {"quality": "high", "style": None}}})))
    assert rec.last["json"] == {"model": "dall-e-3", "prompt": "a cat", "n": 2, "size": "1024x1536",
                                "quality": "high", "style": None, "response_format": "b64_json"}
    assert list(rec.last["json"]) == ["model", "prompt", "n", "size", "quality", "style", "response_format"]
    assert base64.b64decode(r["images"]["Base64"][0]) == b"\x89PNG\r\n\x1a\n"
    assert len(r["images"]["Base64"]) == 1
    assert r["usage"] == {"input_tokens": 3, "output_tokens": None, "total_tokens": None}
    assert r["provider_metadata"]["openai"]["images"] == [
        {"revisedPrompt": "r", "created": 5, "imageTokens": 3, "textTokens": 1},
        {"url": "u", "created": 5, "imageTokens": 4, "textTokens": 1}]
    assert [next(iter(w.values())).get("feature") for w in r["warnings"]] == ["aspectRatio", "seed", None]


def test_image_urls_are_kept_and_an_answer_without_images_fails(httpserver):
    """Compatible services may answer with URLs where OpenAI inlines base64;
    the openai package reads the same bytes."""
    from openai.types.images_response import ImagesResponse
    urls = {"created": 5, "data": [{"url": "https://img.example/1.png", "revised_prompt": "r"},
                                   {"url": "https://img.example/2.png"}]}
    replies = iter([urls, {"created": 5, "data": []}, {"created": 5, "data": [{"revised_prompt": "r"}]}])
    Recorder(httpserver, "/v1/images/generations", lambda request: json_reply(next(replies))(request))
    m = drelvo.openai_image("k", "flux-schnell", base_url(httpserver))
    options = json.dumps({"prompt": "a cat", "n": 2})

    r = json.loads(m.generate(options))
    assert r["images"] == {"Base64": []}
    sent = [image.url for image in ImagesResponse.model_validate(urls).data]
    assert [i["url"] for i in r["provider_metadata"]["openai"]["images"]] == sent
    assert r["warnings"] == [{"Other": {"message": "2 images came as URLs and were not inlined; "
                                                   "the URLs are under provider_metadata openai images[].url"}}]
    for _ in range(2):
        with pytest.raises(drelvo.InvalidResponseDataError, match="the answer has no image"):
            m.generate(options)


def test_image_edit_is_a_multipart_upload(httpserver):
    rec = Recorder(httpserver, "/v1/images/edits", json_reply({"data": [{"b64_json": "AAAA"}]}))
    png = bytes(range(256))
    files = [{"File": {"media_type": "image/png", "data": {"Base64": base64.b64encode(png).decode()}}},
             {"File": {"media_type": "image/webp", "data": {"Base64": "AQID"}}}]
    m = drelvo.openai_image("k", "gpt-image-1", base_url(httpserver))
    r = json.loads(m.generate(json.dumps({"prompt": "edit", "n": 1, "files": files,
                                          "mask": {"File": {"media_type": "image/png", "data": {"Base64": "BAUG"}}},
                                          "provider_options": {"openai": {"outputCompression": 80, "quality": 5,
                                                                          "inputFidelity": "high", "style": "vivid"}}})))
    # What an edit cannot send is said, not dropped.
    assert [w["Unsupported"]["feature"] for w in r["warnings"]] == ["provider_options.openai.quality",
                                                                    "provider_options.openai.style"]
    sent = rec.last
    assert sent["content_type"].startswith("multipart/form-data; boundary=")
    assert sent["form"] == {"model": ["gpt-image-1"], "prompt": ["edit"], "n": ["1"], "output_compression": ["80"],
                            "input_fidelity": ["high"]}
    assert sent["files"]["image[]"] == [("image.png", "image/png", png), ("image.webp", "image/webp", b"\x01\x02\x03")]
    assert sent["files"]["mask"] == [("mask.png", "image/png", b"\x04\x05\x06")]


@pytest.mark.parametrize("file, message", [
    ({"Url": {"url": "https://example.com/a.png"}}, "does not support URL files"),
    ({"File": {"media_type": "image/png", "data": {"Base64": "@@@"}}}, "invalid base64: "),
    ({"File": {"media_type": "image/png\r\nX-Injected: 1", "data": {"Base64": "AAAA"}}}, "invalid multipart"),
])
def test_image_edit_input_errors_send_nothing(httpserver, file, message):
    rec = Recorder(httpserver, "/v1/images/edits", json_reply({}))
    with pytest.raises(drelvo.InvalidArgumentError, match=message):
        drelvo.openai_image("k", "gpt-image-1", base_url(httpserver)).generate(
            json.dumps({"prompt": "p", "n": 1, "files": [file], "provider_options": {}}))
    assert rec.requests == []


WAV = b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(range(200))


def test_transcription_uploads_the_audio_and_reads_the_answer(httpserver):
    rec = Recorder(httpserver, "/v1/audio/transcriptions", json_reply({
        "text": "hello there", "language": "english", "duration": 1.5,
        "segments": [{"id": 0, "text": "hello there", "start": 0.0, "end": 1.5}]}))
    m = drelvo.openai_transcription("k", "whisper-1", base_url(httpserver))
    r = json.loads(m.generate(base64.b64encode(WAV).decode(), "audio/wav",
                              json.dumps({"audio": {"Base64": ""}, "media_type": "x",
                                          "headers": {"X-Trace": "1", "Authorization": "Bearer call"},
                                          "provider_options": {"openai": {"language": "en", "temperature": 0.7,
                                                                          "include": ["logprobs", 3],
                                                                          "timestampGranularities": ["word"]}}})))
    sent = rec.last
    assert sent["files"]["file"] == [("audio.wav", "audio/wav", WAV)]
    assert sent["form"] == {"model": ["whisper-1"], "response_format": ["verbose_json"], "include[]": ["logprobs"],
                            "language": ["en"], "temperature": ["0.7"], "timestamp_granularities[]": ["word"]}
    # The call's headers go out, its Authorization in place of the key's.
    assert (sent["headers"]["X-Trace"], sent["headers"]["Authorization"]) == ("1", "Bearer call")
    assert [w["Unsupported"]["feature"] for w in r["warnings"]] == ["media_type", "provider_options.openai.include"]
    assert r["text"] == "hello there" and r["language"] == "en" and r["duration_in_seconds"] == 1.5
    assert r["segments"] == [{"text": "hello there", "start_second": 0.0, "end_second": 1.5}]
    assert r["request"] == {"body": None}
    assert r["response"]["body"]["text"] == "hello there"


def test_transcription_failures(httpserver):
    rec = Recorder(httpserver, "/v1/audio/transcriptions", json_reply({"language": "english"}))
    m = drelvo.openai_transcription("k", "gpt-4o-transcribe", base_url(httpserver))
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid base64: "):
        m.generate("not base64", "audio/wav")
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid multipart filename"):
        m.generate("AAAA", 'audio/wav"; name="x')
    assert rec.requests == []
    with pytest.raises(drelvo.UnsupportedFunctionalityError, match="non-streaming transcription with gpt-realtime-whisper"):
        drelvo.openai_transcription("k", "gpt-realtime-whisper", base_url(httpserver)).generate("AAAA", "audio/wav")
    with pytest.raises(drelvo.InvalidResponseDataError, match="missing field `text`"):
        m.generate("AAAA", "audio/wav", '{"audio": {"Base64": ""}, "media_type": "", "provider_options": {}}')
    assert rec.last["form"] == {"model": ["gpt-4o-transcribe"], "response_format": ["json"], "temperature": ["0"]}


def test_upload_file(httpserver):
    rec = Recorder(httpserver, "/v1/files", json_reply({
        "id": "file-abc", "object": "file", "bytes": 3, "created_at": 1700000000, "filename": "doc.pdf",
        "purpose": "batch", "status": "processed"}))
    files = drelvo.openai_files("sk-9", base_url(httpserver))
    r = json.loads(files.upload_file("AQID", "application/pdf", json.dumps({
        "data": {"Text": {"text": "ignored"}}, "media_type": "ignored", "filename": "doc.pdf",
        "provider_options": {"openai": {"purpose": "batch", "expiresAfter": 3600}}})))
    sent = rec.last
    assert sent["form"] == {"purpose": ["batch"], "expires_after[anchor]": ["created_at"],
                            "expires_after[seconds]": ["3600"]}
    assert sent["files"] == {"file": [("doc.pdf", "application/pdf", b"\x01\x02\x03")]}
    assert sent["headers"]["Authorization"] == "Bearer sk-9"
    assert r == {"provider_reference": {"openai": "file-abc"}, "media_type": "application/pdf", "filename": "doc.pdf",
                 "provider_metadata": {"openai": {"filename": "doc.pdf", "purpose": "batch", "bytes": 3,
                                                  "createdAt": 1700000000, "status": "processed"}},
                 "warnings": [
                     {"Unsupported": {"feature": "data", "details": "not used: `data_base64` is the content uploaded"}},
                     {"Unsupported": {"feature": "media_type",
                                      "details": "not used: the `media_type` argument is the type sent"}}]}


def test_upload_file_defaults_and_errors(httpserver):
    rec = Recorder(httpserver, "/v1/files", json_reply({"id": "file-1"}))
    files = drelvo.openai_files("k", base_url(httpserver))
    r = json.loads(files.upload_file("AQID", "text/plain"))
    assert rec.last["form"] == {"purpose": ["assistants"]}
    assert rec.last["files"]["file"][0][0] == "blob"
    assert r["filename"] is None and r["provider_metadata"] == {"openai": {}}
    warned = json.loads(files.upload_file("AQID", "text/plain", json.dumps({
        "data": {"Text": {"text": ""}}, "media_type": "", "provider_options": {"openai": {"expiresAfter": "1h",
                                                                                          "purpose": "batch"}}})))
    assert rec.last["form"] == {"purpose": ["batch"]}
    assert [w["Unsupported"]["feature"] for w in warned["warnings"]] == ["provider_options.openai.expiresAfter"]
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid opts: "):
        files.upload_file("AQID", "text/plain", '{"filename": "a"}')
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid multipart filename"):
        files.upload_file("AQID", "text/plain", '{"data": {"Text": {"text": ""}}, "media_type": "", '
                                                '"filename": "a\\r\\nContent-Type: text/html"}')
    assert len(rec.requests) == 2
