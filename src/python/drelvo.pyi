# The type stub of the extension module drelvo, written by scripts/gen_stub
# from the module itself. Do not edit; run scripts/gen_stub.
from collections.abc import Sequence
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
    """Engine or binding failure"""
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
    def trace(self) -> Model:
        """Wrap this model in a cache-probe layer (RFC-0015) WITHOUT an
        auditor (records fingerprints only; verdicts stay None).
        """
    def trace_audited(self, strict: bool = False) -> Model:
        """Wrap this model in a probe layer with the built-in rules auditor.
        `strict=True` = strict mode (self-hosted single instance);
        `strict=False` = shared mode (safe default).
        """
    def trace_aggregate(self, filter_json: str | None = None) -> str:
        """Aggregated probe statistics (RFC-0015 §5.3), filtered by an optional
        JSON `TraceFilter`. Returns a JSON `TraceStats[]` string.
        """
    def trace_session_chain(self, session_id: str) -> str:
        """One session's chain view. Returns a JSON `SessionChainView` string."""
    def trace_export_jsonl(self) -> str:
        """Export all probe records as JSONL (one `TraceRecord` per line)."""
    def trace_clear(self) -> None:
        """Clear all probe records of this traced model."""
    def generate_text(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Generate text (non-streaming).

        prompt_json: JSON string (bare prompt or {"prompt": ...})
        opts_json: optional JSON-serialized GenerateTextOptions
        Returns JSON-serialized GenerateTextResult.
        """
    def generate_object(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Generate a structured JSON object from the model (M12, RFC-0016).

        prompt_json: JSON string (bare prompt or {"prompt": ...})
        opts_json: optional JSON-serialized GenerateTextOptions
        Returns JSON-serialized GenerateObjectResult. Pass
        `response_format: { "Json": { ... } }` via opts_json for schema
        control; the function applies JSON repair before parsing.
        """
    def consume_stream_text(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Consume a stream to completion and return the aggregated result
        (M11, RFC-0016).

        prompt_json: JSON string (bare prompt or {"prompt": ...})
        opts_json: optional JSON-serialized GenerateTextOptions
        Returns JSON-serialized StreamTextResultAggregated.
        """
    def stream_text(self, prompt_json: str, opts_json: str | None = None) -> StreamIterator:
        """Stream text from the model.

        Returns a StreamIterator that yields StreamPart JSON strings.
        """
    def generate_text_as_openai(self, prompt_json: str, opts_json: str | None = None) -> str:
        """Generate text as an OpenAI Chat Completion (non-streaming, RFC-0026).

        prompt_json: JSON string (bare prompt or {"prompt": ...})
        opts_json: optional JSON-serialized GenerateTextOptions
        Returns JSON-serialized ChatCompletion (OpenAI `chat.completion` object).
        """
    def stream_text_as_openai(self, prompt_json: str, opts_json: str | None = None) -> StreamIterator:
        """Stream text as OpenAI Chat Completion chunks (RFC-0026).

        Returns a StreamIterator that yields ChatCompletionChunk JSON strings.
        Stream options (`include_usage`, `include_reasoning`) are read from
        `opts.provider_options.openai.stream_options` (both default to `true`).
        """


@final
class StreamIterator:
    """A Python iterator yielding StreamPart JSON strings from a channel of the asynchronous runtime."""
    def __iter__(self) -> StreamIterator: ...
    def __next__(self) -> str: ...

def init_logging(level: str) -> None:
    """初始化全局日志（RFC-0014）。幂等：多次调用无副作用；宿主已自建
    subscriber 时 no-op。级别：off|error|warn|info|debug|trace（空串回退
    warn）。`DRELVO_LOG` / `DRELVO_LOG_LEVEL` 环境变量优先级更高。
    日志输出到 stderr。
    """

def init_session_store() -> None:
    """Register the global session store (RFC-0024). Replaces any previous one.
    Until called, calls are not grouped and the query functions return empty
    results.
    """

def init_session_infer(enabled: bool) -> None:
    """Enable/disable the global session inferer (RFC-0024, opt-in, off by
    default). Explicit `session_id` values always win regardless.
    """

def session_calls(session_id: str) -> str:
    """Query: all calls of a session (RFC-0024), as a JSON-serialized
    `SessionCall[]` (ordered by step). Empty array if unknown / no store.
    """

def list_sessions() -> str:
    """Query: all known sessions (RFC-0024), as a JSON-serialized `SessionView[]`."""

def init_recording(dir: str) -> None:
    """启动录制(RFC-0023):把完整 `Recording` 写 JSONL 到 `{dir}/recordings.jsonl`
    (目录自动创建)。录制 opt-in;再次调用(不同 dir)替换 recorder。
    """

def init_recording_ring(cap: int | None = None) -> None:
    """启动内存有界录制(RFC-0023 P6):FIFO ring,丢弃计数可查。

    `cap` 可省略:省略时使用库默认容量(等价于 FFI `drelvo_init_recording_ring_default()`;
    本绑定直接依赖 drelvo-core 而非 drelvo-ffi,故调用等价 core API `RingRecorder::default()`)。
    显式传 `cap == 0` 报错(保持与各绑定统一的"传 0 报错"语义)。
    """

def recording_stop() -> None:
    """停止录制:全局 recorder = None(新调用不再录制)。"""

def recording_flush() -> None:
    """刷盘全局 recorder(阻塞至 JSONL 落盘;ring 模式 no-op)。"""

def mock_replay(recordings_jsonl: str) -> Model:
    """从录制 JSONL 创建 mock 回放 model(RFC-0023 P3):按输入匹配录制响应,
    不发真实 API。返回的 Model 可用于 generate_text / stream_text。
    """

def router(models: Sequence[Model], config_json: str | None = None) -> Model:
    """Create a RouterModel (RFC-0021) over the given child models. The returned
    model routes each call to one child and falls back across the rest on error
    (per config_json). `models` must be non-empty.

    `config_json` (optional): {"router": "rule"|"weighted", "weights": [...],
    "fallback": "on_error"|"none", "provider_name", "model_id"}.
    """

def start_transcription_session(model: TranscriptionModel, opts_json: str | None = None) -> TranscriptionSession:
    """Start a streaming transcription session. `opts_json` (optional):
    `{ "input_audio_format": {"format_type","rate"}, "provider_options",
    "headers", "include_raw_chunks" }`. Returned parts are JSON-serialized
    `TranscriptionStreamPart`s.
    """

def moa(references: Sequence[Model], aggregator: Model, config_json: str | None = None) -> Model:
    """Create a MoaModel (RFC-0022) over reference models + one aggregator.
    References fan out in parallel, then the aggregator synthesizes a final
    answer. `references` may be empty (runs aggregator only).

    `config_json` (optional) is a serialized MoaConfig.
    """

def register_providers(config_json: str) -> None:
    """Register external OpenAI-compatible providers from a JSON config string
    (RFC-0020). Entries override same-named built-ins or add new ones.

    `config_json` shape: `{ "providers": [ { "name": "...", "base_url": "...", ... } ] }`.
    Raises `DrelvoError` on invalid JSON or validation failure.
    """

def init_proxy(config: str) -> None:
    """Set the global proxy configuration (M6, RFC-0016). Must be called before the
    first `generate_text` / `stream_text` call; a no-op if the shared HTTP
    client is already initialised.

    `config_json` shape: `{ "http_url": "...", "https_url": "...", "all_url":
    "...", "no_proxy": "..." }` (all fields optional). Raises `DrelvoError` on
    invalid JSON.
    """

def openai(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """Create an OpenAI model instance."""

def anthropic(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """Create an Anthropic model instance."""

def deepseek(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """Create a DeepSeek model instance (registry-backed since RFC-0017 phase 4)."""

def google(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """Create a Google Gemini language model instance (native `generateContent`
    protocol — not OpenAI-compatible, so not registry-backed).
    """

def cohere(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """Create a Cohere language model instance."""

def mistral(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """Create a Mistral language model instance."""

def xai(api_key: str, model_id: str, base_url: str | None = None) -> Model:
    """Create an xAI language model instance."""

def bedrock(access_key_id: str, secret_access_key: str, region: str, model_id: str, base_url: str | None = None) -> Model:
    """Create a Bedrock language model instance (AWS SigV4 credentials)."""

def vertex(access_token: str, project: str, location: str, model_id: str, base_url: str | None = None) -> Model:
    """Create a Vertex AI language model instance (GCP bearer token)."""

def anthropic_aws(api_key: str, region: str, model_id: str, base_url: str | None = None) -> Model:
    """Create an Anthropic-on-AWS language model instance (API key + region)."""

def azure(api_key: str, resource_name: str, deployment: str, api_version: str | None = None, base_url: str | None = None) -> Model:
    """Create an Azure OpenAI language model instance (API key + resource name).

    The deployment name is passed as `model_id`; `api_version` is optional.
    """

def provider(name: str, api_key: str | None, model_id: str, base_url: str | None = None, config_json: str | None = None) -> Model:
    """Create a language model from the built-in registry by provider name
    (RFC-0017 phase 4). `api_key=None` reads the provider's env var.
    `config_json` is a serialized `ProviderOptions` object (`base_url` /
    `headers` / `organization` / `project` / `max_retries` /
    `body_overrides`); the `base_url` parameter wins over the JSON field.
    """

def create_provider(name: str, api_key: str | None = None, base_url: str | None = None, config_json: str | None = None) -> ProviderHandle:
    """Create a **provider handle** (RFC-0027) for a registry-backed provider.

    Unlike `provider()` (which binds to a single model_id), this returns a
    `ProviderHandle` that supports `list_models()` and `model()`.
    """

def get_model_specs(source_url: str | None = None) -> str:
    """Fetch the community model catalogue (RFC-0027) and return it as a JSON
    string (serialized `Catalogue`). `source_url` defaults to the kavrin
    `dist/all.json`.
    """


@final
class ProviderHandle:
    """A provider handle — created by `create_provider`, supports `list_models()`
    (runtime discovery) and `model()` (build a model from a discovered id).
    """
    def list_models(self) -> str:
        """List models available on this provider (runtime discovery + kavrin spec).
        Returns a JSON array of RuntimeModel.
        """
    def model(self, model_id: str) -> Model:
        """Build a language model from a discovered model id."""


@final
class EmbeddingModel:
    def embed(self, values_json: str, opts_json: str | None = None) -> str:
        """Generate embeddings. `values_json` is a JSON array of strings.
        `opts_json` is optional JSON-serialized EmbeddingCallOptions.
        Returns JSON-serialized EmbeddingResult.
        """


@final
class SpeechModel:
    def generate(self, opts_json: str) -> str:
        """Generate speech audio. `opts_json` is JSON-serialized SpeechCallOptions.
        Returns JSON-serialized SpeechResult (audio as base64 in JSON).
        """


@final
class ImageModel:
    def generate(self, opts_json: str) -> str:
        """Generate images. `opts_json` is JSON-serialized ImageCallOptions.
        Returns JSON-serialized ImageResult (images as base64 in JSON).
        """


@final
class TranscriptionModel:
    def generate(self, audio_base64: str, media_type: str, opts_json: str | None = None) -> str:
        """Transcribe audio. `audio_base64` is base64-encoded audio data.
        `media_type` is e.g. "audio/mp3". `opts_json` is optional JSON options.
        Returns JSON-serialized TranscriptionResult.
        """


@final
class TranscriptionSession:
    """A live streaming-transcription session (RFC-0028). Push audio chunks with
    `push_audio`, mark end-of-audio with `input_done`, then pull transcription
    parts with `next_part`. Mirrors the C-ABI session shape, built natively on
    core channels.
    """
    def push_audio(self, data: bytes) -> None:
        """Push one binary audio chunk. Blocks while the internal channel is
        full (backpressure).
        """
    def input_done(self) -> None:
        """Signal end-of-audio (idempotent)."""
    def next_part(self, timeout_ms: int = ...) -> str | None:
        """Pull the next transcription part (JSON string). Returns None when the
        stream ended normally. Raises on error — including APITimeoutError
        (an DrelvoError subclass) when no part arrives within `timeout_ms`
        (the session stays live, call again). `timeout_ms`: >0 wait at most;
        0 immediate poll; negative = wait indefinitely.
        """
    def close(self) -> None:
        """Terminate the session (aborts the driver). Further push/next fail."""


@final
class RerankingModel:
    def rerank(self, query: str, docs_json: str, opts_json: str | None = None) -> str:
        """Rerank documents. `query` is the search query, `docs_json` is a JSON
        array of documents, `opts_json` is optional JSON options.
        Returns JSON-serialized RerankingResult.
        """


@final
class VideoModel:
    def generate(self, opts_json: str) -> str:
        """Generate video. `opts_json` is JSON-serialized VideoCallOptions.
        Returns JSON-serialized VideoResult (typically contains a URL).
        """


@final
class SearchModel:
    def search(self, query: str, opts_json: str | None = None) -> str:
        """Search. `query` is the search query, `opts_json` is optional JSON options.
        Returns JSON-serialized SearchResult.
        """


@final
class Files:
    def upload_file(self, data_base64: str, media_type: str, opts_json: str | None = None) -> str:
        """Upload a file. `data_base64` is base64-encoded file content,
        `media_type` is e.g. "application/pdf", `opts_json` is optional
        (may contain filename, provider_options).
        Returns JSON-serialized UploadFileResult (contains provider file ID).
        """

def openai_embedding(api_key: str, model_id: str, base_url: str | None = None) -> EmbeddingModel:
    """Create an OpenAI embedding model instance."""

def openai_speech(api_key: str, model_id: str, base_url: str | None = None) -> SpeechModel:
    """Create an OpenAI speech (TTS) model instance."""

def openai_image(api_key: str, model_id: str, base_url: str | None = None) -> ImageModel:
    """Create an OpenAI image model instance."""

def openai_transcription(api_key: str, model_id: str, base_url: str | None = None) -> TranscriptionModel:
    """Create an OpenAI transcription model instance."""

def openai_files(api_key: str, base_url: str | None = None) -> Files:
    """Create OpenAI files manager."""

def cohere_embedding(api_key: str, model_id: str, base_url: str | None = None) -> EmbeddingModel:
    """Create a Cohere embedding model instance."""

def cohere_reranking(api_key: str, model_id: str, base_url: str | None = None) -> RerankingModel:
    """Create a Cohere reranking model instance."""

def google_embedding(api_key: str, model_id: str, base_url: str | None = None) -> EmbeddingModel:
    """Create a Google embedding model instance."""

def google_image(api_key: str, model_id: str, base_url: str | None = None) -> ImageModel:
    """Create a Google image model instance."""

def google_video(api_key: str, model_id: str, base_url: str | None = None) -> VideoModel:
    """Create a Google video model instance."""

def tavily_search(api_key: str, base_url: str | None = None) -> SearchModel:
    """Create a Tavily search model instance."""
