# The type stub of the extension module drelvo, written by scripts/gen_stub
# from the module itself. Do not edit; run scripts/gen_stub.
"""One interface over many hosted AI-model services.

Factories such as `openai`, `anthropic`, `google`, `bedrock` or `provider`
(any of the built-in services, by name) return a `Model`; its methods take
the prompt and the options as JSON text and return the result as JSON
text. Media models (embeddings, images, speech, transcription, reranking,
video, web search, file uploads) have factories and classes of their own.
Every failure of a call raises a subclass of `DrelvoError`.
"""
from collections.abc import Sequence
from types import TracebackType
from typing import final

__all__ = [
    "DrelvoError",
    "APICallError",
    "JSONParseError",
    "InvalidResponseDataError",
    "ToolError",
    "InvalidArgumentError",
    "InvalidPromptError",
    "TokenExpiredError",
    "UnsupportedFunctionalityError",
    "NoSuchModelError",
    "NoSuchProviderError",
    "APITimeoutError",
    "RequestAbortedError",
    "OtherError",
    "Model",
    "StreamIterator",
    "init_logging",
    "init_session_store",
    "init_session_infer",
    "session_calls",
    "list_sessions",
    "init_recording",
    "init_recording_ring",
    "recording_stop",
    "recording_flush",
    "mock_replay",
    "router",
    "start_transcription_session",
    "moa",
    "register_providers",
    "init_proxy",
    "openai",
    "anthropic",
    "deepseek",
    "google",
    "cohere",
    "mistral",
    "xai",
    "bedrock",
    "vertex",
    "anthropic_aws",
    "azure",
    "provider",
    "create_provider",
    "get_model_specs",
    "ProviderHandle",
    "EmbeddingModel",
    "SpeechModel",
    "ImageModel",
    "TranscriptionModel",
    "TranscriptionSession",
    "RerankingModel",
    "VideoModel",
    "SearchModel",
    "Files",
    "openai_embedding",
    "openai_speech",
    "openai_image",
    "openai_transcription",
    "openai_files",
    "cohere_embedding",
    "cohere_reranking",
    "google_embedding",
    "google_image",
    "google_video",
    "tavily_search",
]


class DrelvoError(Exception):
    """Base class of every failure that drelvo reports"""
    status: int | None
    retry_ms: int | None
    retryable: bool
    provider_code: str | None
    response_body: str | None
    request_id: str | None
    error_value: str | None


class APICallError(DrelvoError):
    """API call failure"""


class JSONParseError(DrelvoError):
    """JSON parse/serialize failure"""


class InvalidResponseDataError(DrelvoError):
    """Invalid response data"""


class ToolError(DrelvoError):
    """Tool-related failure"""


class InvalidArgumentError(DrelvoError):
    """Invalid argument"""


class InvalidPromptError(DrelvoError):
    """Invalid prompt"""


class TokenExpiredError(DrelvoError):
    """Access token expired"""


class UnsupportedFunctionalityError(DrelvoError):
    """Unsupported functionality"""


class NoSuchModelError(DrelvoError):
    """No such model in registry"""


class NoSuchProviderError(DrelvoError):
    """No such provider in registry"""


class APITimeoutError(DrelvoError):
    """Request timed out"""


class RequestAbortedError(DrelvoError):
    """Request aborted"""


class OtherError(DrelvoError):
    """Unclassified failure"""


@final
class Model:
    """A language model. The factories (`openai`, `anthropic`, `provider`,
    `router`, ...) make one; its methods take the prompt and the options as
    JSON text and return JSON text, and wait without holding the interpreter
    lock. A model may be shared between threads.
    """
    def trace(self) -> Model:
        """A new model over this one whose calls each leave a trace record: a
        fingerprint of the request, the prompt-cache usage the service reported
        and the time to the first token. Records carry no verdict on the cache
        claim; `trace_audited` adds one.
        """
    def trace_audited(self, strict: bool = False) -> Model:
        """Like `trace`, and each record also gets the built-in rules' verdict on the
        service's cache claim. `strict=False` (the default) suits a shared service,
        where other callers may have warmed the cache; `strict=True` suits one
        that serves you alone.
        """
    def trace_aggregate(self, filter_json: str | None = None) -> str:
        """Statistics of the trace records per provider and model, as a JSON array.
        `filter_json` keeps only the records that match its members `provider`,
        `model`, `session_id` and `since_unix_ms`. Raises InvalidArgumentError
        on a model that is not traced.
        """
    def trace_session_chain(self, session_id: str) -> str:
        """How the prompts of one session built on each other, as a JSON object:
        the session's records, the stability of their common prefix and where it
        broke. Raises OtherError for a session without records.
        """
    def trace_export_jsonl(self) -> str:
        """Every trace record of this traced model, one JSON object per line."""
    def trace_clear(self) -> None:
        """Drop every trace record of this model; does nothing on a model that is
        not traced.
        """
    def generate_text(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Generate text and wait for the whole answer.

        prompt_json: the prompt as JSON text: a string, a list of messages, or
            an object with the member "prompt" holding either.
        opts_json: call options as a JSON object (temperature, max_output_tokens,
            tools, timeout, provider_options, ...), or None.
        Returns the result as JSON text: `text`, `tool_calls`, `finish_reason`,
        `usage`, `warnings`, `response_messages` and more.
        """
    def generate_object(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Generate a JSON value and return it parsed.

        prompt_json: the prompt as JSON text, as for `generate_text`.
        opts_json: call options as for `generate_text`; give the schema with
            `response_format: {"Json": {"schema": ...}}`.
        Returns the result as JSON text, the value under "object". JSON that
        was cut short is repaired before it is parsed.
        """
    def consume_stream_text(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Stream the answer and return it gathered, as `generate_text` would.

        prompt_json: the prompt as JSON text, as for `generate_text`.
        opts_json: call options as for `generate_text`.
        Returns the gathered result as JSON text. An error part in the stream
        raises the exception of its kind.
        """
    def stream_text(self, prompt_json: str, opts_json: str | None = None) -> StreamIterator:
        """Stream the answer as it is generated.

        prompt_json: the prompt as JSON text, as for `generate_text`.
        opts_json: call options as for `generate_text`.
        Returns a StreamIterator that yields each stream part as JSON text.
        """
    def generate_text_as_openai(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Generate text and return it in the shape of an OpenAI Chat Completion,
        whatever the service behind the model.

        prompt_json: the prompt as JSON text, as for `generate_text`.
        opts_json: call options as for `generate_text`.
        Returns a `chat.completion` object as JSON text.
        """
    def stream_text_as_openai(self, prompt_json: str, opts_json: str | None = None) -> StreamIterator:
        """Stream the answer as OpenAI Chat Completion chunks, whatever the service
        behind the model.

        prompt_json: the prompt as JSON text, as for `generate_text`.
        opts_json: call options as for `generate_text`.
        Returns a StreamIterator that yields `chat.completion.chunk` objects as
        JSON text. `provider_options.openai.stream_options` may turn off the
        final usage chunk (`include_usage`) and the reasoning deltas
        (`include_reasoning`); both are on by default.
        """


@final
class StreamIterator:
    """An iterator over a stream's parts, each as JSON text, received from the
    module's asynchronous runtime. `close()`, leaving a `with` block or
    dropping the last reference ends the stream and its request at once.
    """
    def __iter__(self) -> StreamIterator: ...
    def __next__(self) -> str: ...
    def __enter__(self, /) -> StreamIterator: ...
    def __exit__(self, exc_type: type[BaseException] | None, exc_value: BaseException | None,
                 traceback: TracebackType | None, /) -> None: ...
    def close(self) -> None:
        """End the stream and its request at once, from any thread, also while
        another thread waits for the next part; calling it again does nothing.
        Unless the stream had already ended, the next read raises
        RequestAbortedError once and the iteration ends after it.
        """

def init_logging(level: str) -> None:
    """Start logging to standard error at `level`: one of "off", "error", "warn",
    "info", "debug" or "trace", in any case (an empty text means "warn"),
    for the module's own targets, then after a comma any more directives,
    target=level or level ("info,drelvo_provider_utils::http=debug"). Another
    text raises InvalidArgumentError naming the item and sets nothing up.
    The variables DRELVO_LOG and DRELVO_LOG_LEVEL win over `level` when set.
    The first set-up of the process stays: later calls change nothing. Lines
    are coloured only when standard error is a terminal and NO_COLOR is unset.
    """

def init_session_store() -> None:
    """Start grouping calls into sessions by their `session_id` option, replacing
    any earlier store. Until this is called nothing is grouped and the session
    queries give empty results.
    """

def init_session_infer(enabled: bool) -> None:
    """Turn on (or off) the inference of sessions: a call without `session_id`
    whose conversation continues an earlier one joins its session. Off by
    default; an explicit `session_id` always wins.
    """

def session_calls(session_id: str) -> str:
    """The calls of one session, ordered by step, as a JSON array; empty when
    the session is unknown or no session store is set up.
    """

def list_sessions() -> str:
    """Every known session, as a JSON array."""

def init_recording(dir: str) -> None:
    """Record every call to `{dir}/recordings.jsonl`, one JSON line per call,
    creating the directory when it is missing. Replaces the recorder in use.
    Credentials are never written. Raises OtherError when the directory or
    the file cannot be made, is a symbolic link, belongs to another user or
    can be read or written by its group or others.
    """

def init_recording_ring(cap: int | None = None) -> None:
    """Record calls in memory instead of a file: the newest `cap` calls are kept
    (2048 when `cap` is None) and older ones are dropped and counted. Replaces
    the recorder in use. A `cap` of 0 raises InvalidArgumentError.
    """

def recording_stop() -> None:
    """Stop recording: calls that start afterwards are not recorded, and calls
    still running finish their recordings. The calls that have ended are in
    the file when this returns.
    """

def recording_flush() -> None:
    """Wait until every call that has ended is in the recordings file and the
    file is on disk. Does nothing without a recorder or with an in-memory one.
    Raises OtherError when a write failed.
    """

def mock_replay(recordings_jsonl: str) -> Model:
    """A model that answers from recordings instead of a service: the text of a
    recordings file (JSON lines, as `init_recording` writes them). Each call
    gets the recorded answer whose prompt is closest to its own; nothing is
    sent over the network. Raises InvalidArgumentError naming a line that is
    not a recording.
    """

def router(models: Sequence[Model], config_json: str | None = None) -> Model:
    """A model that sends each call to one of `models`: the first, or with
    "weighted" the one of highest weight. With "fallback": "on_error" (the
    default) a blocking call that fails is tried on the others in turn; a
    stream never falls back. When every model fails, the last error is
    raised with the earlier ones in its text. `models` must not be empty.

    `config_json` (optional): {"router": "rule" | "weighted", "weights": [...]
    (one per model), "fallback": "on_error" | "none", "provider_name": ...,
    "model_id": ...}. An unknown member or value raises InvalidArgumentError.
    """

def start_transcription_session(model: TranscriptionModel, opts_json: str | None = None) -> TranscriptionSession:
    """Open a live transcription session on a realtime `TranscriptionModel` and
    return it at once; it connects in the background.

    `opts_json` (optional): {"input_audio_format": {"format_type", "rate"},
    "provider_options", "headers", "include_raw_chunks", "timeout"}.
    `next_part` gives the parts as JSON text.
    """

def moa(references: Sequence[Model], aggregator: Model, config_json: str | None = None) -> Model:
    """A mixture of agents: every reference model answers the call in parallel,
    then `aggregator` writes the final answer from theirs. With no
    references the aggregator answers alone.

    `config_json` (optional): {"provider_name", "model_id",
    "aggregator_instructions", "strip_reference_tools", "fail_mode":
    "best_effort" | "fail_fast"}. An unknown member or value raises
    InvalidArgumentError. When every reference fails, the error names each
    reference's failure.
    """

def register_providers(config_json: str) -> None:
    """Add OpenAI-compatible services to the registry, or replace built-in ones of
    the same name, for `provider` and `create_provider` to use.

    `config_json`: {"providers": [{"name": "...", "base_url": "...", ...}]}.
    Raises a DrelvoError subclass when the text is not valid JSON or an entry
    is unusable.
    """

def init_proxy(config: str) -> None:
    """Set the proxies for the process's HTTP client and live sessions. Each
    member given replaces its environment variable (http_url HTTP_PROXY,
    https_url HTTPS_PROXY, all_url ALL_PROXY, no_proxy NO_PROXY); the
    variables of the members left out still apply. Call it before the first
    request: the client reads its proxies once, when it is created.

    `config`: {"http_url": "...", "https_url": "...", "all_url": "...",
    "no_proxy": "..."}, every member optional. Raises InvalidArgumentError
    for a text that cannot be read, an unknown member or an unusable URL, and
    when the call cannot take effect: other settings were stored before, or a
    request has already built the client with other proxies. Calling it again
    with the settings in force does nothing.
    """

def openai(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """A model on the OpenAI Chat Completions service, or, with `base_url`, on
    any service compatible with it.
    """

def anthropic(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """A model on the Anthropic Messages service."""

def deepseek(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """A model on the DeepSeek service (from the built-in registry)."""

def google(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """A Gemini model on Google's own `generateContent` API."""

def cohere(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """A model on the Cohere chat service."""

def mistral(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """A model on the Mistral chat service."""

def xai(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """A model on the xAI service."""

def bedrock(access_key_id: str, secret_access_key: str, region: str, model_id: str, base_url: str | None = None) -> Model:
    """A model on Amazon Bedrock's Converse API, with requests signed by the
    AWS credentials given.
    """

def vertex(access_token: str, project: str, location: str, model_id: str, base_url: str | None = None) -> Model:
    """A Gemini model on Google Cloud's Vertex AI, with a Google Cloud access
    token.
    """

def anthropic_aws(api_key: str, region: str, model_id: str, base_url: str | None = None) -> Model:
    """An Anthropic model served on AWS, with an API key and a region."""

def azure(api_key: str, resource_name: str, deployment: str, api_version: str | None = None, base_url: str | None = None) -> Model:
    """A model on Azure OpenAI, by resource name and deployment.

    The deployment stands for the model id; `api_version` is optional.
    """

def provider(name: str, api_key: str | None, model_id: str, base_url: str | None = None, config_json: str | None = None) -> Model:
    """A model on one of the services of the built-in registry, by name (see
    `register_providers` for adding one). With `api_key=None` the key is read
    from the service's environment variable.
    `config_json` (optional): {"base_url", "headers", "organization",
    "project", "max_retries", "body_overrides"}; the `base_url` argument wins
    over the member. An unknown member raises InvalidArgumentError.
    """

def create_provider(name: str, api_key: str | None = None, base_url: str | None = None, config_json: str | None = None) -> ProviderHandle:
    """A handle on a service of the registry, not bound to one model: its
    `list_models()` asks the service which models it offers, and `model()`
    makes a model from one of their ids. Arguments as for `provider`.
    """

def get_model_specs(source_url: str | None = None) -> str:
    """Fetch the public model catalogue (limits, prices, capabilities) and
    return it as JSON text. `source_url` replaces the catalogue's default
    address.
    """


@final
class ProviderHandle:
    """A handle on one service of the registry, made by `create_provider`:
    `list_models()` asks the service which models it offers and `model()`
    makes a model from one of their ids.
    """
    def list_models(self) -> str:
        """Ask the service which models it offers (its `/models` list). Returns a
        JSON array.
        """
    def model(self, model_id: str) -> Model:
        """A model of this service with the given id."""


@final
class EmbeddingModel:
    """An embedding model, made by `openai_embedding`, `cohere_embedding` or
    `google_embedding`; `embed` turns texts into vectors.
    """
    def embed(self, values_json: str, opts_json: str | None = None) -> str:
        """Embed texts. `values_json` is a JSON array of strings, all sent in one
        request. `opts_json` (optional): {"values": [], "provider_options",
        "headers", "timeout"}; its `values` must be there but is replaced by
        `values_json`. Returns the result as JSON text, one vector per text.
        """


@final
class SpeechModel:
    """A text-to-speech model, made by `openai_speech`; `generate` speaks a text."""
    def generate(self, opts_json: str) -> str:
        """Speak a text. `opts_json`: {"text", "voice", "output_format",
        "instructions", "speed", "language", "provider_options", "headers",
        "timeout"}. Returns the result as JSON text, the audio as base64.
        """


@final
class ImageModel:
    """An image model, made by `openai_image` or `google_image`; `generate`
    makes images from a prompt.
    """
    def generate(self, opts_json: str) -> str:
        """Generate images. `opts_json`: {"prompt", "n", "size", "aspect_ratio",
        "seed", "files", "mask", "provider_options", "headers", "timeout"}, only
        `prompt` required. Returns the result as JSON text, the images as base64.
        """


@final
class TranscriptionModel:
    """A speech-to-text model, made by `openai_transcription`; `generate`
    transcribes an audio file, and `start_transcription_session` opens a live
    session on a realtime model.
    """
    def generate(self, audio_base64: str, media_type: str, opts_json: str | None = None) -> str:
        """Transcribe a whole audio file. `audio_base64` is the audio as base64
        text, `media_type` its type, such as "audio/mpeg". `opts_json` (optional)
        gives `provider_options`, `headers` and `timeout`, next to `audio` and
        `media_type`, which must be there but are not used (a warning names them
        when they hold something else than the arguments). Returns the transcript
        as JSON text.
        """


@final
class TranscriptionSession:
    """A live transcription session, made by `start_transcription_session`.
    Send audio with `push_audio`, end it with `input_done` and take the
    transcription's parts with `next_part`; one thread may push while another
    takes. `close` stops the session.
    """
    def __enter__(self, /) -> TranscriptionSession: ...
    def __exit__(self, exc_type: type[BaseException] | None, exc_value: BaseException | None,
                 traceback: TracebackType | None, /) -> None: ...
    def push_audio(self, data: bytes) -> None:
        """Send one chunk of audio (`bytes`). Waits, without the interpreter lock,
        while 64 chunks are queued. Raises OtherError after `input_done` or once
        the session has ended.
        """
    def input_done(self) -> None:
        """End the audio input; the service then transcribes what it got. Calling
        it again does nothing.
        """
    def next_part(self, timeout_ms: int = ...) -> str | None:
        """The next part of the transcription as JSON text, or None once the
        session has ended; raises the error that ended it. With `timeout_ms` of 0
        or more, raises APITimeoutError when no part came in time, and the session
        goes on; without it (or with a negative value) waits as long as it takes.
        """
    def close(self) -> None:
        """Stop the session and its connection. Parts already queued can still be
        taken; then `next_part` raises RequestAbortedError for the aborted
        session, and gives None after that. Pushing raises OtherError.
        Leaving a `with` block calls it.
        """


@final
class RerankingModel:
    """A reranking model, made by `cohere_reranking`; `rerank` orders documents
    by their relevance to a query.
    """
    def rerank(self, query: str, docs_json: str, opts_json: str | None = None) -> str:
        """Rank documents by their relevance to `query`. `docs_json` is
        {"Text": {"values": [...]}} or {"Object": {"values": [...]}}.
        `opts_json` (optional) gives `top_n`, `provider_options`, `headers` and
        `timeout`, next to `documents` and `query`, which must be there but are
        not used (a warning names them when they hold something else than the
        arguments). Returns the ranking as JSON text.
        """


@final
class VideoModel:
    """A video model, made by `google_video`; `generate` makes a video and
    waits until it is ready.
    """
    def generate(self, opts_json: str) -> str:
        """Generate a video and wait until it is ready. `opts_json`: the image options
        with `resolution`, `duration`, `fps`, `image`, `frame_images`,
        `input_references` and `generate_audio`. Returns the result as JSON text,
        the videos usually as URLs.
        """


@final
class SearchModel:
    """A web search model, made by `tavily_search`; `search` runs a query."""
    def search(self, query: str, opts_json: str | None = None) -> str:
        """Search the web for `query`. `opts_json` (optional) replaces the options
        whole, its own `query` included: {"query", "max_results",
        "include_domains", "exclude_domains", "include_raw_content", "timeout",
        ...}. Returns the results as JSON text.
        """


@final
class Files:
    """A file uploader, made by `openai_files`; `upload_file` sends a file to
    the service and gives back its reference.
    """
    def upload_file(self, data_base64: str, media_type: str, opts_json: str | None = None) -> str:
        """Upload a file. `data_base64` is its content as base64 text, `media_type`
        its type, such as "application/pdf". `opts_json` (optional) gives
        `filename`, `provider_options` and `timeout`, next to `data` and
        `media_type`, which must be there but are not used. Returns the
        service's reference to the file as JSON text.
        """

def openai_embedding(api_key: str, model_id: str, base_url: str | None = None) -> EmbeddingModel:
    """An OpenAI embedding model."""

def openai_speech(api_key: str, model_id: str, base_url: str | None = None) -> SpeechModel:
    """An OpenAI speech (text-to-speech) model."""

def openai_image(api_key: str, model_id: str, base_url: str | None = None) -> ImageModel:
    """An OpenAI image model."""

def openai_transcription(api_key: str, model_id: str, base_url: str | None = None) -> TranscriptionModel:
    """An OpenAI transcription model; a realtime one also serves
    `start_transcription_session`.
    """

def openai_files(api_key: str, base_url: str | None = None) -> Files:
    """A file uploader for the OpenAI Files API."""

def cohere_embedding(api_key: str, model_id: str, base_url: str | None = None) -> EmbeddingModel:
    """A Cohere embedding model."""

def cohere_reranking(api_key: str, model_id: str, base_url: str | None = None) -> RerankingModel:
    """A Cohere reranking model."""

def google_embedding(api_key: str, model_id: str, base_url: str | None = None) -> EmbeddingModel:
    """A Google embedding model."""

def google_image(api_key: str, model_id: str, base_url: str | None = None) -> ImageModel:
    """A Google image model (Gemini or Imagen, by model id)."""

def google_video(api_key: str, model_id: str, base_url: str | None = None) -> VideoModel:
    """A Google video model (Veo)."""

def tavily_search(api_key: str, base_url: str | None = None) -> SearchModel:
    """A Tavily web search model."""
