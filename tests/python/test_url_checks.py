"""Every road that takes a URL refuses the same bad URLs before anything is
sent: text curl would cut or read otherwise (a NUL, a control character, a
space), an empty text, a scheme the road does not take, no host,
credentials that decode to a control character, a fragment. The error
names the argument and never shows the URL's password, nor all of a long
URL. Proxy variables that do not parse refuse their requests instead of
letting them go direct."""

import json

import pytest

import drelvo
from fresh_process import run_python
from openai_stand_in import OpenAIStandIn

PASSWORD = "s3cret"


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


def bad_urls(base, proxy=False):
    """The refused URLs, each aimed at the stand-in at `base` (".../v1"); a
    proxy's URL may have a fragment, which means nothing there."""
    host = base[len("http://"):-len("/v1")]
    return {
        **({} if proxy else {"fragment": base + "#x"}),
        "line-break-in-password": f"http://user:{PASSWORD}%0D%0A@{host}/v1",
        # curl stops at the NUL (POST / to the stand-in); urlparse sees api.openai.com.
        "nul-before-at": f"http://{host}\x00@api.openai.com/v1",
        "nul-at-end": base + "\x00",
        "nul-with-password": f"http://user:{PASSWORD}@{host}\x00/v1",
        "space": base.replace("/v1", "/v 1"),
        "line-break": base + "\r\nX-Injected: 1",
        "no-break-space": base + "\u00a0",
        "empty": "",
        "scheme": f"ftp://{host}/v1",
        "scheme-with-password": f"htp://user:{PASSWORD}@{host}/v1",
        "no-host": "https:///v1",
    }


def register_and_list(url):
    drelvo.register_providers(json.dumps({"providers": [{"name": "url-check", "base_url": url}]}))
    return drelvo.create_provider("url-check", "k").list_models()


def live_session(url):
    return drelvo.start_transcription_session(drelvo.openai_transcription("k", "gpt-4o-transcribe", url))


# Each road takes the URL where a user would give it; the argument its
# message names.
ROADS = {
    "openai": (lambda u: drelvo.openai("k", "m", u), "base_url"),
    "xai": (lambda u: drelvo.xai("k", "m", u), "base_url"),
    "deepseek": (lambda u: drelvo.deepseek("k", "m", u), "base_url"),
    "anthropic": (lambda u: drelvo.anthropic("k", "m", u), "base_url"),
    "anthropic_aws": (lambda u: drelvo.anthropic_aws("k", "us-east-1", "m", u), "base_url"),
    "mistral": (lambda u: drelvo.mistral("k", "m", u), "base_url"),
    "cohere": (lambda u: drelvo.cohere("k", "m", u), "base_url"),
    "bedrock": (lambda u: drelvo.bedrock("AKID", "secret", "us-east-1", "m", u), "base_url"),
    "google": (lambda u: drelvo.google("k", "m", u), "base_url"),
    "vertex": (lambda u: drelvo.vertex("t", "p", "us-central1", "m", u), "base_url"),
    "azure": (lambda u: drelvo.azure("k", "", "dep", None, u), "base_url"),
    "openai_embedding": (lambda u: drelvo.openai_embedding("k", "m", u), "base_url"),
    "openai_speech": (lambda u: drelvo.openai_speech("k", "m", u), "base_url"),
    "openai_image": (lambda u: drelvo.openai_image("k", "m", u), "base_url"),
    "openai_transcription": (lambda u: drelvo.openai_transcription("k", "m", u), "base_url"),
    "openai_files": (lambda u: drelvo.openai_files("k", u), "base_url"),
    "cohere_embedding": (lambda u: drelvo.cohere_embedding("k", "m", u), "base_url"),
    "cohere_reranking": (lambda u: drelvo.cohere_reranking("k", "m", u), "base_url"),
    "google_embedding": (lambda u: drelvo.google_embedding("k", "m", u), "base_url"),
    "google_image": (lambda u: drelvo.google_image("k", "m", u), "base_url"),
    "google_video": (lambda u: drelvo.google_video("k", "m", u), "base_url"),
    "tavily_search": (lambda u: drelvo.tavily_search("k", u), "base_url"),
    "provider": (lambda u: drelvo.provider("deepseek", "k", "m", u), "base_url"),
    "provider-config": (lambda u: drelvo.provider("deepseek", "k", "m", config_json=json.dumps({"base_url": u})),
                        "base_url"),
    "create_provider": (lambda u: drelvo.create_provider("deepseek", "k", u).list_models(), "base_url"),
    "create_provider-config": (
        lambda u: drelvo.create_provider("deepseek", "k", config_json=json.dumps({"base_url": u})).list_models(),
        "base_url"),
    "register_providers": (register_and_list, "base_url"),
    "live-session": (live_session, "base_url"),
    "get_model_specs": (lambda u: drelvo.get_model_specs(u), "source_url"),
}


def assert_refused(message, argument):
    assert message.startswith("invalid argument: "), message
    assert argument in message, message
    assert PASSWORD not in message, message


@pytest.mark.parametrize("road", ROADS)
def test_every_road_refuses_every_bad_url(service, road):
    call, argument = ROADS[road]
    for case, url in bad_urls(service.base_url).items():
        with pytest.raises(drelvo.InvalidArgumentError) as info:
            call(url)
        assert_refused(str(info.value), argument)
    assert service.received == []


def test_init_proxy_refuses_every_bad_url(service):
    # init_proxy stores settings once per process.
    urls = bad_urls(service.base_url, proxy=True)
    out = run_python("""
        for url in json.loads(sys.argv[1]):
            show(lambda: drelvo.init_proxy(json.dumps({"https_url": url})))
    """, json.dumps(list(urls.values())))
    assert len(out) == len(urls)
    for line in out:
        assert line.startswith("InvalidArgumentError "), line
        assert_refused(line[len("InvalidArgumentError "):], "member `https_url`")


def test_messages_say_what_is_wrong(service):
    urls = bad_urls(service.base_url)
    host = service.base_url[len("http://"):-len("/v1")]

    def message(url):
        with pytest.raises(drelvo.InvalidArgumentError) as info:
            drelvo.openai("k", "m", url)
        return str(info.value).removeprefix("invalid argument: invalid base_url: ")

    assert message(urls["nul-before-at"]) == f'"http://{host.split(":")[0]}:***@api.openai.com/v1" holds the ' \
                                             "control character U+0000"
    assert message(urls["nul-at-end"]) == f'"{service.base_url}\\0" holds the control character U+0000'
    assert message(urls["space"]) == f'"{urls["space"]}" holds a space (U+0020)'
    assert message(service.base_url + "?x=1 2") == f'"{service.base_url}" holds a space (U+0020) in its query'
    assert message(urls["empty"]) == "the URL is empty"
    assert message(urls["scheme-with-password"]) == f'"htp://user:***@{host}/v1" is not an http or https URL'
    assert message(urls["no-host"]) == '"https:///v1" names no host'
    assert message(urls["fragment"]) == f'"{service.base_url}" has a fragment (\'#\' and what follows): it is never ' \
                                        "sent, and the paths added to a base URL would fall into it; write a '#' in a " \
                                        "path as %23"
    assert message(urls["line-break-in-password"]) == f'"http://user:***@{host}/v1" has a password that decodes to ' \
                                                      "the control character U+000D, which no request can carry"
    long = message(service.base_url + "/" + "a" * (9 << 20) + " ")
    assert long.endswith(f'"... ({len(service.base_url) + 2 + (9 << 20)} bytes) holds a space (U+0020)')
    assert len(long) < 300


def test_anthropic_empty_base_url_is_refused_like_the_others():
    for factory in (lambda u: drelvo.anthropic("k", "m", u), lambda u: drelvo.openai("k", "m", u),
                    lambda u: drelvo.openai_image("k", "m", u)):
        with pytest.raises(drelvo.InvalidArgumentError, match="invalid base_url: the URL is empty"):
            factory("")


# A variable that does not parse: (name, value, target URL). The stand-in
# serves plain http, so the https rows aim at a port where nothing listens.
BAD_PROXY_VARIABLES = [
    ("HTTP_PROXY", "http://{host} ", "{base}"),
    ("http_proxy", "http://user:s3cr@t@{host}", "{base}"),
    ("ALL_PROXY", '"http://{host}"', "{base}"),
    ("HTTPS_PROXY", "http://user:s3cret@{host} ", "https://127.0.0.1:9/v1"),
    ("https_proxy", "htp://{host}", "https://127.0.0.1:9/v1"),
    # curl cannot decode these credentials, and would go direct.
    ("HTTP_PROXY", "http://user:s3cr%0At@{host}", "{base}"),
    ("http_proxy", "http://us%00er:s3cr%0D%0At@{host}", "{base}"),
    ("ALL_PROXY", "http://user:s3cr%0D%0At@{host}", "{base}"),
]


@pytest.mark.parametrize("name, value, target", BAD_PROXY_VARIABLES)
def test_a_proxy_variable_that_does_not_parse_refuses_the_request(service, name, value, target):
    host = service.base_url[len("http://"):-len("/v1")]
    value = value.format(host=host)
    out = run_python("""
        m = drelvo.openai("k", "m", sys.argv[1])
        show(lambda: m.generate_text('"x"'))
        show(lambda: m.generate_text('"x"'))  # the same on every request, not only the first
    """, target.format(base=service.base_url), env={name: value})
    assert len(out) == 2 and out[0] == out[1]
    assert out[0].startswith(f"InvalidArgumentError invalid argument: invalid proxy variable {name}: "), out
    assert "s3cr" not in out[0]
    assert service.received == []


def test_a_bad_variable_of_the_other_scheme_leaves_requests_alone(service):
    out = run_python("""
        print(json.loads(drelvo.openai("k", "m", sys.argv[1]).generate_text('"x"'))["text"])
    """, service.base_url, env={"HTTPS_PROXY": "http://proxy:3128 "})
    assert out == ["Hello from the local stand-in! You said: x"]
