import subprocess
import sys

import drelvo

# Every name the module publishes, in registration order. Names are
# registered as their classes and functions are built, so __all__ holds an
# in-order selection of this list.
PUBLISHED_ORDER = [
    "DrelvoError", "APICallError", "JSONParseError", "InvalidResponseDataError", "ToolError",
    "InvalidArgumentError", "InvalidPromptError", "TokenExpiredError", "UnsupportedFunctionalityError",
    "NoSuchModelError", "NoSuchProviderError", "APITimeoutError", "RequestAbortedError", "OtherError",
    "Model", "StreamIterator",
    "init_logging", "init_session_store", "init_session_infer", "session_calls", "list_sessions",
    "init_recording", "init_recording_ring", "recording_stop", "recording_flush", "mock_replay", "router",
    "start_transcription_session", "moa", "register_providers", "init_proxy", "openai", "anthropic",
    "deepseek", "google", "cohere", "mistral", "xai", "bedrock", "vertex", "anthropic_aws", "azure",
    "provider", "create_provider", "get_model_specs",
    "ProviderHandle", "EmbeddingModel", "SpeechModel", "ImageModel", "TranscriptionModel",
    "TranscriptionSession", "RerankingModel", "VideoModel", "SearchModel", "Files",
    "openai_embedding", "openai_speech", "openai_image", "openai_transcription", "openai_files",
    "cohere_embedding", "cohere_reranking", "google_embedding", "google_image", "google_video",
    "tavily_search",
]


def test_all_follows_the_published_order():
    assert len(PUBLISHED_ORDER) == 66
    assert drelvo.__all__ == [name for name in PUBLISHED_ORDER if name in drelvo.__all__]
    assert drelvo.__all__[:16] == PUBLISHED_ORDER[:16]
    for name in drelvo.__all__:
        assert hasattr(drelvo, name)
    public = {n for n in vars(drelvo) if not n.startswith("__")}
    assert public == set(drelvo.__all__)


def test_module_initialises_once_per_process():
    code = (
        "import sys, importlib\n"
        "import drelvo\n"
        "first = drelvo\n"
        "assert importlib.import_module('drelvo') is first\n"
        "del sys.modules['drelvo']\n"
        "try:\n"
        "    import drelvo\n"
        "except ImportError:\n"
        "    print('ImportError')\n"
        "assert first.DrelvoError.__name__ == 'DrelvoError'\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ImportError"
