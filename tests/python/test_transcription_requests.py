"""File transcription against a local fake service: every form judged by the
`openai` package's request type, every answer served in the shape the
service sends for the format asked (and read by the package's own models
first), for each model of the package's list."""

import base64
import json
import typing

import pytest
from openai.types.audio import Transcription, TranscriptionDiarized, TranscriptionVerbose
from openai.types.audio import transcription_create_params
from openai.types.audio_model import AudioModel
from werkzeug import Response

import drelvo
import sdk_requests
from test_openai_media import Recorder

AUDIO = base64.b64encode(b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(64)).decode()

# The answer formats each model takes, as the package documents
# `response_format`; json is the one every model takes.
TAKES = {
    "whisper-1": {"json", "text", "srt", "verbose_json", "vtt"},
    "gpt-4o-transcribe": {"json"},
    "gpt-4o-mini-transcribe": {"json"},
    "gpt-4o-mini-transcribe-2025-12-15": {"json"},
    "gpt-4o-transcribe-diarize": {"json", "text", "diarized_json"},
    "gpt-transcribe": {"json"},
}

USAGE_TOKENS = {"type": "tokens", "input_tokens": 14, "output_tokens": 4, "total_tokens": 18,
                "input_token_details": {"audio_tokens": 14, "text_tokens": 0}}
WORDS = [{"word": "hello", "start": 0.0, "end": 0.4}, {"word": "there", "start": 0.5, "end": 1.1}]
SEGMENT = {"id": 0, "seek": 0, "start": 0.0, "end": 1.1, "text": "hello there", "tokens": [50364, 2425],
           "temperature": 0.0, "avg_logprob": -0.2, "compression_ratio": 0.8, "no_speech_prob": 0.01}

# Answers as the service sends them, each read by the package's model of it.
ANSWERS = {
    "json": (Transcription, {"text": "hello there", "usage": USAGE_TOKENS}),
    "verbose_json": (TranscriptionVerbose, {"task": "transcribe", "language": "english", "duration": 1.1,
                                            "text": "hello there", "segments": [SEGMENT],
                                            "usage": {"type": "duration", "seconds": 2}}),
    "diarized_json": (TranscriptionDiarized, {
        "task": "transcribe", "duration": 2.0, "text": "hello there",
        "segments": [{"type": "transcript.text.segment", "id": "seg_0", "speaker": "agent", "start": 0.0, "end": 0.4,
                      "text": "hello"},
                     {"type": "transcript.text.segment", "id": "seg_1", "speaker": "B", "start": 0.5, "end": 2.0,
                      "text": "there"}],
        "usage": USAGE_TOKENS}),
}

NUMBERS = {"temperature", "threshold", "prefix_padding_ms", "silence_duration_ms"}


def sent_params(form):
    """The form read back into the package's parameters: "name[]" lists,
    "name[key]" objects, numbers as numbers."""
    def scalar(key, text):
        return json.loads(text) if key in NUMBERS else text

    params = {}
    for key, values in form.items():
        if key.endswith("[]"):
            params[key[:-2]] = values
        elif key.endswith("]"):
            outer, inner = key[:-1].split("[", 1)
            params.setdefault(outer, {})[inner] = scalar(inner, values[0])
        else:
            assert len(values) == 1, f"{key} sent {len(values)} times"
            params[key] = scalar(key, values[0])
    return params


def check_form(sent):
    params = sent_params(sent["form"])
    problems = [p for p in sdk_requests.conformance(params, transcription_create_params.TranscriptionCreateParamsNonStreaming)
                if "'file'" not in p]
    assert not problems, problems
    assert len(sent["files"]["file"]) == 1
    return params


def serve(httpserver, answer, content_type="application/json"):
    body = answer if isinstance(answer, str) else json.dumps(answer)
    return Recorder(httpserver, "/v1/audio/transcriptions",
                    lambda request: Response(body, content_type=content_type))


def transcribe(httpserver, model, provider_options=None, media_type="audio/wav"):
    opts = None if provider_options is None else json.dumps(
        {"audio": {"Base64": ""}, "media_type": "", "provider_options": {"openai": provider_options}})
    m = drelvo.openai_transcription("k", model, httpserver.url_for("/v1"))
    return json.loads(m.generate(AUDIO, media_type, opts))


def test_the_table_knows_every_model_of_the_package():
    assert set(typing.get_args(AudioModel)) == set(TAKES)


@pytest.mark.parametrize("model", sorted(TAKES))
def test_each_model_is_asked_for_a_format_it_takes(httpserver, model):
    fmt = "verbose_json" if "verbose_json" in TAKES[model] else "json"
    kind, answer = ANSWERS[fmt]
    kind.model_validate(answer)
    rec = serve(httpserver, answer)
    result = transcribe(httpserver, model)
    params = check_form(rec.last)
    assert params["response_format"] == fmt and params["model"] == model
    assert result["text"] == "hello there" and result["warnings"] == []
    assert result["provider_metadata"]["openai"]["usage"] == answer["usage"]
    if fmt == "verbose_json":
        assert result["language"] == "en" and result["duration_in_seconds"] == 1.1
        assert result["segments"] == [{"text": "hello there", "start_second": 0.0, "end_second": 1.1}]


# (model, provider options, form parameters expected among those sent, format of the answer)
HONOURED = [
    ("whisper-1", {"timestampGranularities": ["word", "segment"], "language": "en", "prompt": "greeting"},
     {"timestamp_granularities": ["word", "segment"], "language": "en", "prompt": "greeting",
      "response_format": "verbose_json", "temperature": 0}, "verbose_json"),
    ("gpt-4o-transcribe-diarize",
     {"responseFormat": "diarized_json", "chunkingStrategy": "auto", "knownSpeakerNames": ["agent"],
      "knownSpeakerReferences": ["data:audio/wav;base64,UklGRg=="]},
     {"response_format": "diarized_json", "chunking_strategy": "auto", "known_speaker_names": ["agent"],
      "known_speaker_references": ["data:audio/wav;base64,UklGRg=="]}, "diarized_json"),
    ("gpt-4o-transcribe", {"include": ["logprobs"], "temperature": 0.2,
                           "chunkingStrategy": {"type": "server_vad", "threshold": 0.6, "silence_duration_ms": 400}},
     {"include": ["logprobs"], "temperature": 0.2, "response_format": "json",
      "chunking_strategy": {"type": "server_vad", "threshold": 0.6, "silence_duration_ms": 400}}, "json"),
    ("gpt-transcribe", {"keywords": ["drelvo"], "languages": ["en", "fr"]},
     {"keywords": ["drelvo"], "languages": ["en", "fr"], "response_format": "json"}, "json"),
]


@pytest.mark.parametrize("model, options, expected, fmt", HONOURED, ids=[c[0] for c in HONOURED])
def test_the_callers_settings_are_sent_and_the_answer_kept_whole(httpserver, model, options, expected, fmt):
    kind, answer = ANSWERS[fmt]
    answer = dict(answer)
    if fmt == "verbose_json":
        answer["words"] = WORDS
    if fmt == "json":
        answer["logprobs"] = [{"token": "hello", "logprob": -0.1, "bytes": [104]}]
    kind.model_validate(answer)
    rec = serve(httpserver, answer)
    result = transcribe(httpserver, model, options)
    params = check_form(rec.last)
    assert {k: params.get(k) for k in expected} == expected
    assert result["warnings"] == []
    openai = result["provider_metadata"]["openai"]
    assert openai["usage"] == answer["usage"]
    if fmt == "verbose_json":
        # Both granularities: the segments are the segments, the words stay.
        assert [s["text"] for s in result["segments"]] == ["hello there"]
        assert openai["words"] == WORDS
    if fmt == "diarized_json":
        assert [s["text"] for s in result["segments"]] == ["hello", "there"]
        assert openai["speakers"] == ["agent", "B"]
    if fmt == "json":
        assert openai["logprobs"] == answer["logprobs"]


@pytest.mark.parametrize("fmt, content_type", [("text", "text/plain"), ("srt", "text/plain"), ("vtt", "text/vtt")])
def test_a_text_format_is_the_transcript_itself(httpserver, fmt, content_type):
    text = {"text": "hello there\n", "srt": "1\n00:00:00,000 --> 00:00:01,100\nhello there\n\n",
            "vtt": "WEBVTT\n\n00:00:00.000 --> 00:00:01.100\nhello there\n\n"}[fmt]
    rec = serve(httpserver, text, content_type)
    result = transcribe(httpserver, "whisper-1", {"responseFormat": fmt})
    assert check_form(rec.last)["response_format"] == fmt
    assert result["text"] == text and result["segments"] == []


def test_settings_not_sent_are_warned_about(httpserver):
    rec = serve(httpserver, ANSWERS["verbose_json"][1])
    result = transcribe(httpserver, "whisper-1", {"responseFormat": "xml", "include": ["logprobs", 3],
                                                  "temperature": "warm", "stream": True})
    params = check_form(rec.last)
    assert params["response_format"] == "verbose_json" and params["include"] == ["logprobs"]
    assert params["temperature"] == 0 and "stream" not in params
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == [
        "provider_options.openai.include", "provider_options.openai.temperature", "provider_options.openai.stream",
        "provider_options.openai.responseFormat"]
    assert "got \"xml\"" in result["warnings"][-1]["Unsupported"]["details"]


# The package: "flac, mp3, mp4, mpeg, mpga, m4a, ogg, wav, or webm", told apart by the file name.
@pytest.mark.parametrize("media_type, filename", [
    ("audio/x-m4a", "audio.m4a"), ("audio/mp4", "audio.m4a"), ("audio/x-wav", "audio.wav"), ("audio/wav", "audio.wav"),
    ("audio/webm;codecs=opus", "audio.webm"), ("audio/ogg; codecs=opus", "audio.ogg"), ("audio/mpeg", "audio.mp3"),
    ("audio/flac", "audio.flac"), ("video/mp4", "audio.mp4"), ("AUDIO/MPGA", "audio.mpga"),
])
def test_the_upload_is_named_by_the_extension_the_service_knows(httpserver, media_type, filename):
    rec = serve(httpserver, ANSWERS["verbose_json"][1])
    transcribe(httpserver, "whisper-1", media_type=media_type)
    sent_name, sent_type, _ = rec.last["files"]["file"][0]
    assert sent_name == filename and sent_type == media_type.split(";")[0].strip().lower()
