"""The Cohere, Google and Tavily media factories against local fake services
(pytest-httpserver): what goes on the wire and what comes back."""

import inspect
import json
import time

import pytest
from werkzeug import Response

import drelvo
from test_openai_media import Recorder, json_reply

FACTORIES = {
    "cohere_embedding": (drelvo.EmbeddingModel, "A Cohere embedding model."),
    "cohere_reranking": (drelvo.RerankingModel, "A Cohere reranking model."),
    "google_embedding": (drelvo.EmbeddingModel, "A Google embedding model."),
    "google_image": (drelvo.ImageModel, "A Google image model (Gemini or Imagen, by model id)."),
    "google_video": (drelvo.VideoModel, "A Google video model (Veo)."),
    "tavily_search": (drelvo.SearchModel, "A Tavily web search model."),
}


def test_factories_follow_the_openai_ones_in_module_order():
    names = drelvo.__all__
    assert [n for n in names if n in FACTORIES] == list(FACTORIES)
    assert names.index("openai_files") < names.index("cohere_embedding")


@pytest.mark.parametrize("name", list(FACTORIES))
def test_factory_signatures_and_docstrings(name):
    fn = getattr(drelvo, name)
    params = ["api_key", "base_url"] if name == "tavily_search" else ["api_key", "model_id", "base_url"]
    assert [p.name for p in inspect.signature(fn).parameters.values()] == params
    assert fn.__doc__ == FACTORIES[name][1]
    args = ["k"] if name == "tavily_search" else ["k", "m"]
    assert type(fn(*args)) is FACTORIES[name][0]
    assert type(fn("", *args[1:], None)) is FACTORIES[name][0]
    with pytest.raises(TypeError):
        fn(None, *args[1:])
    with pytest.raises(TypeError):
        fn(*args, 3)


def test_cohere_embedding(httpserver):
    service = Recorder(httpserver, "/v2/embed", json_reply(
        {"id": "e", "embeddings": {"float": [[0.5, -1], [], [2]]}, "meta": {"billed_units": {"input_tokens": 9}}}))
    model = drelvo.cohere_embedding("co-key", "embed-v4.0", httpserver.url_for("/v2/"))
    result = json.loads(model.embed('["a", "b", "c"]', '{"values": [], "provider_options": {"cohere": '
                                                     '{"inputType": "search_document", "outputDimension": 256}}}'))
    assert result["embeddings"] == [[0.5, -1.0], [], [2.0]]
    assert result["usage"] == {"tokens": 9}
    assert service.last["json"] == {"model": "embed-v4.0", "embedding_types": ["float"], "texts": ["a", "b", "c"],
                                    "input_type": "search_document", "output_dimension": 256}
    assert service.last["headers"]["Authorization"] == "Bearer co-key"


def test_cohere_errors_carry_the_services_message(httpserver):
    Recorder(httpserver, "/v2/rerank", json_reply({"id": "x", "message": "invalid api token"}, status=401))
    with pytest.raises(drelvo.APICallError, match="invalid api token") as info:
        drelvo.cohere_reranking("bad", "rerank-v3.5", httpserver.url_for("/v2")).rerank("q", '{"Text": {"values": ["a"]}}')
    assert info.value.status == 401


def test_cohere_reranking_keeps_the_services_order(httpserver):
    service = Recorder(httpserver, "/v2/rerank", json_reply(
        {"id": "r", "results": [{"index": 2, "relevance_score": 0.9}, {"index": 0, "relevance_score": 0.4},
                                {"index": 1, "relevance_score": 0.1}], "meta": {"billed_units": {"search_units": 1}}}))
    model = drelvo.cohere_reranking("k", "rerank-v3.5", httpserver.url_for("/v2"))
    result = json.loads(model.rerank("which?", '{"Object": {"values": [{"t": 1}, "x", 2]}}',
                                     '{"documents": {"Text": {"values": []}}, "query": "other", "top_n": 2, '
                                     '"provider_options": {"cohere": {"priority": 1}}, '
                                     '"headers": {"X-Trace": "1", "Authorization": "Bearer call"}}'))
    assert [entry["index"] for entry in result["ranking"]] == [2, 0, 1]
    assert result["ranking"][0]["relevance_score"] == 0.9
    assert result["response"]["id"] == "r"
    assert result["response"]["body"]["meta"] == {"billed_units": {"search_units": 1}}
    # The options' own query is not the one sent, and says so.
    assert [(next(iter(w)), next(iter(w.values()))["feature"]) for w in result["warnings"]] == [
        ("Unsupported", "query"), ("Compatibility", "object documents")]
    assert service.last["json"] == {"model": "rerank-v3.5", "query": "which?", "documents": ['{"t":1}', '"x"', "2"],
                                    "top_n": 2, "priority": 1}
    # The call's headers go out, its Authorization in place of the key's.
    assert service.last["headers"]["X-Trace"] == "1"
    assert service.last["headers"]["Authorization"] == "Bearer call"

    httpserver.clear_all_handlers()
    Recorder(httpserver, "/v2/rerank", json_reply({"results": [{"index": 0}]}))
    with pytest.raises(drelvo.InvalidResponseDataError, match="relevance_score"):
        model.rerank("q", '{"Text": {"values": ["a"]}}')


def test_google_embedding_single_and_batch(httpserver):
    single = Recorder(httpserver, "/v1beta/models/gemini-embedding-001:embedContent",
                     json_reply({"embedding": {"values": [0.25, 1]}}))
    batch = Recorder(httpserver, "/v1beta/models/gemini-embedding-001:batchEmbedContents",
                    json_reply({"embeddings": [{"values": [1]}, {"values": [2]}]}))
    model = drelvo.google_embedding("g-key", "gemini-embedding-001", httpserver.url_for("/v1beta"))
    result = json.loads(model.embed('["one"]', '{"values": [], "provider_options": {"google": {"taskType": "CLUSTERING"}}}'))
    assert result["embeddings"] == [[0.25, 1.0]]
    assert result["usage"] is None
    assert single.last["json"] == {"model": "models/gemini-embedding-001", "content": {"parts": [{"text": "one"}]},
                                   "taskType": "CLUSTERING"}
    assert single.last["headers"]["X-Goog-Api-Key"] == "g-key"
    assert json.loads(model.embed('["a", "b"]'))["embeddings"] == [[1.0], [2.0]]
    assert [r["content"]["role"] for r in batch.last["json"]["requests"]] == ["user", "user"]


def test_google_image_both_families(httpserver):
    Recorder(httpserver, "/v1beta/models/imagen-4.0-generate-001:predict",
            json_reply({"predictions": [{"bytesBase64Encoded": "SU1H", "mimeType": "image/png"}]}))
    gemini = Recorder(httpserver, "/v1beta/models/gemini-2.5-flash-image:generateContent", json_reply(
        {"candidates": [{"content": {"parts": [{"text": "here"}, {"inlineData": {"mimeType": "image/png", "data": "R0VN"}}]}}],
         "usageMetadata": {"promptTokenCount": 5, "candidatesTokenCount": 1290}}))
    imagen = json.loads(drelvo.google_image("k", "imagen-4.0-generate-001", httpserver.url_for("/v1beta")).generate(
        '{"prompt": "a fox", "n": 2, "seed": 1, "provider_options": {}}'))
    assert imagen["images"] == {"Base64": ["SU1H"]}
    assert [w["Unsupported"]["feature"] for w in imagen["warnings"]] == ["seed"]
    assert imagen["provider_metadata"] == {"google": {"images": [{}]}}

    model = drelvo.google_image("k", "gemini-2.5-flash-image", httpserver.url_for("/v1beta"))
    result = json.loads(model.generate('{"prompt": "edit", "n": 1, "files": [{"File": {"media_type": "image/png", '
                                       '"data": {"Binary": [1, 2, 3]}}}], "provider_options": {}}'))
    assert result["images"] == {"Base64": ["R0VN"]}
    assert result["usage"] == {"input_tokens": 5, "output_tokens": 1290, "total_tokens": 1295}
    assert result["response"]["model_id"] == "gemini-2.5-flash-image"
    assert gemini.last["json"]["contents"][0]["parts"][1] == {"inlineData": {"mimeType": "image/png", "data": "AQID"}}

    with pytest.raises(drelvo.UnsupportedFunctionalityError, match="n=1"):
        model.generate('{"prompt": "p", "n": 2, "provider_options": {}}')
    with pytest.raises(drelvo.InvalidArgumentError, match="invalid opts: "):
        model.generate("null")


def operation_service(httpserver, final, polls_needed=2):
    """A video service whose operation is done on poll `polls_needed` with `final`."""
    Recorder(httpserver, "/v1beta/models/veo-3.0-generate-001:predictLongRunning",
            json_reply({"name": "models/veo-3.0-generate-001/operations/op1"}))
    polls = []

    def poll(request):
        polls.append(request.headers.get("X-Goog-Api-Key"))
        if len(polls) < polls_needed:
            return Response(json.dumps({"name": "op1", "metadata": {}}), content_type="application/json")
        return Response(json.dumps(final), content_type="application/json")

    httpserver.expect_request("/v1beta/models/veo-3.0-generate-001/operations/op1", method="GET").respond_with_handler(poll)
    return polls


def test_google_video_polls_until_the_operation_is_done(httpserver):
    polls = operation_service(httpserver, {"name": "op1", "done": True, "response": {
        "@type": "type.googleapis.com/google.ai.generativelanguage.v1beta.PredictLongRunningResponse",
        "generateVideoResponse": {"generatedSamples": [{"video": {"uri": "https://files/v1:download"}}]}}})
    model = drelvo.google_video("v-key", "veo-3.0-generate-001", httpserver.url_for("/v1beta"))
    result = json.loads(model.generate('{"prompt": "waves", "n": 1, "aspect_ratio": {"width": 16, "height": 9}, "provider_options": {}, '
                                       '"resolution": {"width": 1280, "height": 720}, '
                                       '"image": {"File": {"media_type": "image/jpeg", "data": {"Base64": "QUJD"}}}}'))
    assert result["videos"] == [{"Url": {"url": "https://files/v1:download", "media_type": "video/mp4"}}]
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == ["resolution"]
    assert polls == ["v-key", "v-key"]
    assert result["response"]["model_id"] == "veo-3.0-generate-001"


def test_google_video_failed_operation_and_time_limit(httpserver):
    operation_service(httpserver, {"done": True, "error": {"code": 3, "message": "The prompt was blocked.",
                                                           "status": "INVALID_ARGUMENT"}}, polls_needed=1)
    model = drelvo.google_video("k", "veo-3.0-generate-001", httpserver.url_for("/v1beta"))
    with pytest.raises(drelvo.APICallError, match="The prompt was blocked.") as info:
        model.generate('{"prompt": "p", "n": 1, "provider_options": {}}')
    # The operation failed, not the poll: its status is the provider code,
    # and it had no HTTP status of its own.
    assert info.value.provider_code == "INVALID_ARGUMENT"
    assert info.value.status is None

    httpserver.clear_all_handlers()
    operation_service(httpserver, {}, polls_needed=10**9)
    started = time.monotonic()
    with pytest.raises(drelvo.APITimeoutError, match="total timeout after 300ms"):
        model.generate('{"prompt": "p", "n": 1, "provider_options": {}, "timeout": {"total_ms": 300}}')
    assert time.monotonic() - started < 2


def test_tavily_search(httpserver):
    service = Recorder(httpserver, "/search", json_reply(
        {"query": "q", "answer": None, "response_time": 0.5,
         "results": [{"title": "B", "url": "https://b", "content": "c", "score": 0.3, "raw_content": "raw"},
                     {"title": "A", "url": "https://a", "content": "d", "score": 0.8}]}))
    model = drelvo.tavily_search("tvly-key", httpserver.url_for("/"))
    result = json.loads(model.search("ignored", '{"query": "q", "max_results": 2, "include_raw_content": true, '
                                                '"include_domains": [], "time_range": "day"}'))
    assert [r["title"] for r in result["results"]] == ["B", "A"]
    assert result["results"][0]["raw_content"] == "raw"
    assert result["results"][1]["raw_content"] is None
    assert result["answer"] is None
    assert result["response"]["body"]["response_time"] == 0.5
    assert result["warnings"] == [
        {"Unsupported": {"feature": "query",
                         "details": "the `query` argument is not used: `opts_json` gives the query searched"}},
        {"Unsupported": {"feature": "time_range", "details": "Tavily search is sent without it"}}]
    assert service.last["json"] == {"query": "q", "include_answer": False, "max_results": 2, "include_domains": [],
                                    "include_raw_content": True}
    assert service.last["headers"]["Authorization"] == "Bearer tvly-key"
    plain = json.loads(model.search("plain"))
    assert plain["results"][0]["title"] == "B" and plain["warnings"] == []
    assert service.last["json"] == {"query": "plain", "include_answer": False}

    # An answer nested deeper than a JSON value may be is read for its results;
    # its body cannot be given back.
    httpserver.clear_all_handlers()
    deep = '{"results": [{"title": "T"}], "extra": ' + "[" * 200 + "]" * 200 + "}"
    Recorder(httpserver, "/search", lambda request: Response(deep, content_type="application/json"))
    nested = json.loads(model.search("q"))
    assert [r["title"] for r in nested["results"]] == ["T"]
    assert nested["response"]["body"] is None

    httpserver.clear_all_handlers()
    Recorder(httpserver, "/search", json_reply({"detail": {"error": "Unauthorized: missing or invalid API key."}}, status=401))
    with pytest.raises(drelvo.APICallError, match="missing or invalid API key"):
        model.search("q")


def vertex_form_reasons(operation):
    """The filtered count and reasons as google-genai reads a Vertex AI operation."""
    from google.genai import models, types
    read = types.GenerateVideosOperation.model_validate(models._GenerateVideosOperation_from_vertex(operation))
    return read.response.rai_media_filtered_count, read.response.rai_media_filtered_reasons


REASON = ("We encountered an issue with the audio for your prompt. You will not be charged for this request.")


@pytest.mark.parametrize("response", [
    {"generateVideoResponse": {"raiMediaFilteredCount": 1, "raiMediaFilteredReasons": [REASON]}},
    {"@type": "type.googleapis.com/cloud.ai.large_models.vision.GenerateVideoResponse",
     "raiMediaFilteredCount": 1, "raiMediaFilteredReasons": [REASON], "videos": []},
], ids=["gemini-api", "vertex"])
def test_google_video_blocked_by_the_safety_filters_says_why(httpserver, response):
    operation = {"name": "op1", "done": True, "response": response}
    if "videos" in response:
        assert vertex_form_reasons(operation) == (1, [REASON])
    operation_service(httpserver, operation, polls_needed=1)
    model = drelvo.google_video("k", "veo-3.0-generate-001", httpserver.url_for("/v1beta"))
    with pytest.raises(drelvo.APICallError, match="1 video blocked by the safety filters: We encountered") as info:
        model.generate('{"prompt": "p"}')
    assert info.value.status is None and "raiMediaFilteredReasons" in info.value.response_body


def test_google_video_some_filtered_come_back_with_a_warning(httpserver):
    operation = {"name": "op1", "done": True, "response": {
        "videos": [{"gcsUri": "gs://b/v.mp4", "mimeType": "video/mp4"}], "raiMediaFilteredCount": 1,
        "raiMediaFilteredReasons": [REASON]}}
    assert vertex_form_reasons(operation) == (1, [REASON])
    operation_service(httpserver, operation, polls_needed=1)
    result = json.loads(drelvo.google_video("k", "veo-3.0-generate-001", httpserver.url_for("/v1beta"))
                        .generate('{"prompt": "p"}'))
    assert result["videos"] == [{"Url": {"url": "gs://b/v.mp4", "media_type": "video/mp4"}}]
    assert result["warnings"] == [{"Other": {"message": "1 video blocked by the safety filters: " + REASON}}]


def test_imagen_settings_the_gemini_api_does_not_take_are_warned_about(httpserver):
    service = Recorder(httpserver, "/v1beta/models/imagen-4.0-generate-001:predict",
                       json_reply({"predictions": [{"bytesBase64Encoded": "SU1H", "mimeType": "image/png"}]}))
    result = json.loads(drelvo.google_image("k", "imagen-4.0-generate-001", httpserver.url_for("/v1beta")).generate(
        json.dumps({"prompt": "a fox", "provider_options": {"google": {
            "negativePrompt": "blur", "personGeneration": "allow_adult"}}})))
    assert service.last["json"] == {"instances": [{"prompt": "a fox"}],
                                    "parameters": {"sampleCount": 1, "personGeneration": "allow_adult"}}
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == ["provider_options.google.negativePrompt"]
