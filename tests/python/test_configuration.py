"""Settings are taken as given or refused with a word: proxy and logging
set-up, and the configuration documents of router, moa, provider and
register_providers (an unknown member, an unknown value or an impossible
number names the member and what it takes)."""

import json

import pytest

import drelvo
import _drelvo_testing as t
from fresh_process import run_python
from openai_stand_in import OpenAIStandIn, Reply, completion
from user_words import assert_in_users_words


@pytest.fixture
def service():
    with OpenAIStandIn() as s:
        yield s


def test_init_proxy_refuses_what_would_send_traffic_direct(service):
    out = run_python("""
        proxy = sys.argv[1]
        show(lambda: drelvo.init_proxy("not json"))
        show(lambda: drelvo.init_proxy('{"htp_url": "http://proxy:3128"}'))
        show(lambda: drelvo.init_proxy('{"https_url": "htp://proxy:3128"}'))
        show(lambda: drelvo.init_proxy('{"all_url": ""}'))
        show(lambda: drelvo.init_proxy('{"http_url": "http://user:s3cret@"}'))  # the password is not shown
        show(lambda: drelvo.init_proxy(json.dumps({"http_url": proxy})))
        show(lambda: drelvo.init_proxy(json.dumps({"http_url": proxy})))  # the same again: nothing to change
        show(lambda: drelvo.init_proxy('{"http_url": "http://127.0.0.1:9"}'))
        m = drelvo.openai("k", "m", "http://model.invalid/v1")
        print(json.loads(m.generate_text('"x"'))["text"])
    """, service.base_url[:-3])
    assert out == [
        "InvalidArgumentError invalid argument: invalid proxy config JSON: expected ident at line 1 column 2",
        "InvalidArgumentError invalid argument: invalid proxy config JSON: unknown field `htp_url`, "
        "expected one of `http_url`, `https_url`, `all_url`, `no_proxy` at line 1 column 10",
        "InvalidArgumentError invalid argument: invalid proxy config: member `https_url`: \"htp://proxy:3128\" is "
        "not an http, https, socks4, socks4a, socks5 or socks5h proxy URL",
        "InvalidArgumentError invalid argument: invalid proxy config: member `all_url`: the URL is empty",
        "InvalidArgumentError invalid argument: invalid proxy config: member `http_url`: \"http://user:***@\" names "
        "no host",
        "None",
        "None",
        "InvalidArgumentError invalid argument: init_proxy: other proxy settings were stored by an earlier call; "
        "they can be set once per process",
        "Hello from the local stand-in! You said: x",
    ]
    assert [r.path for r in service.received] == ["http://model.invalid/v1/chat/completions"]


def test_init_proxy_after_the_first_request_says_it_is_too_late(service):
    out = run_python("""
        drelvo.openai("k", "m", sys.argv[1]).generate_text('"x"')
        show(lambda: drelvo.init_proxy('{"https_url": "http://proxy:3128"}'))
        show(lambda: drelvo.init_proxy("{}"))  # what the clients already use
    """, service.base_url)
    assert out == [
        "InvalidArgumentError invalid argument: init_proxy: too late, a request has already built the shared HTTP "
        "clients, which keep the proxies they were built with; call init_proxy before the first request",
        "None",
    ]


def test_init_logging_refuses_an_unknown_level_without_locking_it(service):
    stderr = []
    out = run_python("""
        show(lambda: drelvo.init_logging("verbose"))
        show(lambda: drelvo.init_logging(" DEBUG "))  # still free to set up; blanks and case are fine
        show(lambda: drelvo.init_logging("error"))  # the first set-up stays
        drelvo.openai("k", "m", sys.argv[1]).generate_text('"x"')
    """, service.base_url, stderr=stderr)
    assert out == [
        "InvalidArgumentError invalid argument: init_logging: unknown level `verbose`, "
        "expected one of `off`, `error`, `warn`, `info`, `debug`, `trace`",
        "None",
        "None",
    ]
    assert "DEBUG" in stderr[0]


# A level text may go on with more directives after a comma, in the
# argument as in the variable; an item that is neither is named.
def test_init_logging_takes_a_list_of_directives(service):
    stderr = []
    out = run_python("""
        show(lambda: drelvo.init_logging("info,engine=verbose"))
        show(lambda: drelvo.init_logging("loud,drelvo_provider_utils::http=debug"))
        show(lambda: drelvo.init_logging(" warn,drelvo_provider_utils::http=debug "))
        drelvo.openai("k", "m", sys.argv[1]).generate_text('"x"')
    """, service.base_url, stderr=stderr)
    assert out == [
        "InvalidArgumentError invalid argument: init_logging: unknown directive `engine=verbose` in "
        "`info,engine=verbose`, expected a level or target=level, such as `engine=debug`",
        "InvalidArgumentError invalid argument: init_logging: unknown level `loud` in "
        "`loud,drelvo_provider_utils::http=debug`, expected one of `off`, `error`, `warn`, `info`, `debug`, `trace`",
        "None",
    ]
    lines = stderr[0].splitlines()
    assert any(" DEBUG " in line and "drelvo_provider_utils::http: request" in line for line in lines)
    assert not any("INFO" in line for line in lines)  # the module's other targets stay at warn


@pytest.mark.parametrize("value, why", [
    ("verbose", "not one of off, error, warn, info, debug, trace"),
    ("warning", "not one of off, error, warn, info, debug, trace"),
    ("debug,engine=loud", "`engine=loud` is not a level or target=level, such as engine=debug"),
])
def test_an_unknown_log_level_variable_is_said_and_the_level_kept(service, value, why):
    stderr = []
    run_python("""
        drelvo.init_logging("debug")
        drelvo.openai("k", "m", sys.argv[1]).generate_text('"x"')
        drelvo.openai("k", "m", sys.argv[1]).generate_text('"x"')
    """, service.base_url, stderr=stderr, env={"DRELVO_LOG_LEVEL": value})
    lines = stderr[0].splitlines()
    said = [line for line in lines if "DRELVO_LOG_LEVEL" in line]
    assert said == [f"drelvo: DRELVO_LOG_LEVEL={value} is ignored: {why}"]
    assert any("DEBUG" in line for line in lines)


def scripted():
    return t.scripted_model("{}")


ROUTER_PREFIX = "invalid argument: router config_json: "
MOA_PREFIX = "invalid argument: moa config_json: "


@pytest.mark.parametrize("make, error, message", [
    (lambda: drelvo.router([scripted(), scripted()], '{"router": "random"}'), drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "member `router`: unknown value `random`, expected `rule` or `weighted`"),
    (lambda: drelvo.router([scripted(), scripted()], '{"fallback": "off"}'), drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "member `fallback`: unknown value `off`, expected `on_error` or `none`"),
    (lambda: drelvo.router([scripted(), scripted()], '{"router": "weighted", "weights": [1, 2, 3]}'),
     drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "member `weights`: has 3 weights for 2 models; give one weight per model, in the models' order"),
    (lambda: drelvo.router([scripted(), scripted()], '{"router": "weighted", "weights": [1, -1]}'),
     drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "member `weights`: weight 1 is -1.0; a weight is a finite number of 0 or more"),
    (lambda: drelvo.router([scripted()], '{"weights": [1]}'), drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "member `weights`: weights apply only to the weighted router; add \"router\": \"weighted\""),
    (lambda: drelvo.router([scripted()], '{"fallbak": "none"}'), drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "unknown field `fallbak`, expected one of `router`, `weights`, `fallback`, `provider_name`, "
     "`model_id` at line 1 column 10"),
    (lambda: drelvo.router([scripted()], '{"router": 1}'), drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "member `router`: invalid type: integer `1`, expected a string at line 1 column 12"),
    (lambda: drelvo.router([scripted()], '{"router": '), drelvo.JSONParseError,
     "JSON parse error: router config_json: member `router`: EOF while parsing a value at line 1 column 11"),
    (lambda: drelvo.moa([], scripted(), '{"fail_mode": "fail-fast"}'), drelvo.InvalidArgumentError,
     MOA_PREFIX + "member `fail_mode`: unknown value `fail-fast`, expected `best_effort` or `fail_fast` "
     "at line 1 column 25"),
    (lambda: drelvo.moa([], scripted(), '{"model": "panel"}'), drelvo.InvalidArgumentError,
     MOA_PREFIX + "unknown field `model`, expected one of `provider_name`, `model_id`, `aggregator_instructions`, "
     "`strip_reference_tools`, `fail_mode` at line 1 column 8"),
    (lambda: drelvo.provider("deepseek", "k", "m", config_json='{"max_retires": 0}'), drelvo.InvalidArgumentError,
     "invalid argument: invalid config: unknown field `max_retires`, expected one of `base_url`, `headers`, "
     "`organization`, `project`, `max_retries`, `body_overrides` at line 1 column 14"),
    (lambda: drelvo.create_provider("deepseek", "k", config_json='{"max_retries": -1}'), drelvo.InvalidArgumentError,
     "invalid argument: invalid config: member `max_retries`: invalid value: integer `-1`, "
     "expected an integer from 0 to 4294967295 at line 1 column 18"),
    (lambda: drelvo.provider("deepseek", "k", "m", config_json='[null, {}, null, null, 2, null]'),
     drelvo.InvalidArgumentError,
     "invalid argument: invalid config: invalid type: an array, expected an object with members `base_url`, "
     "`headers`, `organization`, `project`, `max_retries`, `body_overrides` at line 1 column 1"),
    (lambda: drelvo.create_provider("deepseek", "k", config_json='{"max_retries": 2.5}'), drelvo.InvalidArgumentError,
     "invalid argument: invalid config: member `max_retries`: invalid type: floating point `2.5`, "
     "expected an integer from 0 to 4294967295 at line 1 column 19"),
    (lambda: drelvo.router([scripted()], '["weighted"]'), drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "invalid type: an array, expected an object with members `router`, `weights`, `fallback`, "
     "`provider_name`, `model_id` at line 1 column 1"),
    (lambda: drelvo.router([scripted()], '{"weights": {"a": 1}}'), drelvo.InvalidArgumentError,
     ROUTER_PREFIX + "member `weights`: invalid type: an object, expected an array at line 1 column 13"),
    (lambda: drelvo.moa([], scripted(), '{"strip_reference_tools": null}'), drelvo.InvalidArgumentError,
     MOA_PREFIX + "member `strip_reference_tools`: invalid type: null, expected a boolean at line 1 column 30"),
    (lambda: scripted().trace().trace_aggregate('{"since_unix_ms": 1.5}'), drelvo.InvalidArgumentError,
     "invalid argument: invalid filter: member `since_unix_ms`: invalid type: floating point `1.5`, expected an "
     "integer from -9223372036854775808 to 9223372036854775807 at line 1 column 21"),
    (lambda: drelvo.init_proxy('{"http_url": 5}'), drelvo.InvalidArgumentError,
     "invalid argument: invalid proxy config JSON: member `http_url`: invalid type: integer `5`, expected a string "
     "at line 1 column 14"),
    (lambda: drelvo.provider("cloudflare", "k", "m"), drelvo.InvalidArgumentError,
     "invalid argument: provider 'cloudflare' has a templated base_url "
     "\"https://api.cloudflare.com/client/v4/accounts/{CLOUDFLARE_ACCOUNT_ID}/ai/v1\" with an unexpanded "
     "placeholder; give the service's own URL as `base_url` of provider(...) or create_provider(...)"),
    (lambda: scripted().trace().trace_aggregate('{"provder": "openai"}'), drelvo.InvalidArgumentError,
     "invalid argument: invalid filter: unknown field `provder`, expected one of `provider`, `model`, `session_id`, "
     "`since_unix_ms` at line 1 column 10"),
    (lambda: drelvo.register_providers('{"providers": [{"name": "x", "base_url": "http://h", "env": "X"}]}'),
     drelvo.InvalidArgumentError,
     "invalid argument: failed to parse external providers config: member `providers[0]`: unknown field `env`, "
     "expected one of `name`, `display`, `base_url`, `env_var`, `api_key`, `requires_api_key`, `protocol`, "
     "`profile`, `headers`, `organization`, `project`, `max_retries`, `body_overrides`, `comment` at line 1 column 58"),
    (lambda: drelvo.register_providers(
        '{"providers": [{"name": "x", "base_url": "http://h", "requires_api_key": "no"}]}'),
     drelvo.InvalidArgumentError,
     "invalid argument: failed to parse external providers config: member `providers[0].requires_api_key`: "
     "invalid type: string \"no\", expected a boolean at line 1 column 77"),
])
def test_configuration_documents_name_what_is_wrong(make, error, message):
    with pytest.raises(error) as info:
        make()
    assert str(info.value) == message
    assert_in_users_words(message)


# A configuration text that is blank or null stands for no configuration,
# for every function that takes one.
@pytest.mark.parametrize("text", ["", "  \n", "null"])
def test_a_blank_configuration_text_is_no_configuration(text):
    assert repr(drelvo.router([scripted()], text)) == "<drelvo.Model provider='router' model_id='router'>"
    assert repr(drelvo.moa([scripted()], scripted(), text)) == "<drelvo.Model provider='moa' model_id='moa'>"
    assert repr(drelvo.provider("deepseek", "k", "m", config_json=text)).startswith("<drelvo.Model provider='deepseek")
    drelvo.create_provider("deepseek", "k", config_json=text)
    assert json.loads(scripted().trace().trace_aggregate(text)) == []


def test_weights_of_zero_leave_a_model_out():
    children = [scripted(), scripted()]
    r = drelvo.router(children, '{"router": "weighted", "weights": [0, 1]}')
    json.loads(r.generate_text('"x"'))
    assert [len(t.script_calls(c)) for c in children] == [0, 1]


LOCAL_SERVICES = {"atomic_chat": "ATOMIC_CHAT_API_KEY", "lemonade": "LEMONADE_API_KEY", "lynkr": "LYNKR_API_KEY",
                  "privatemode_ai": "PRIVATEMODE_API_KEY"}


@pytest.mark.parametrize("name", LOCAL_SERVICES)
def test_local_services_go_without_a_key(name, service, monkeypatch):
    """A service on this machine over plain http takes no key: none set, none
    sent; a key that is set is sent; the same service elsewhere needs one."""
    monkeypatch.delenv(LOCAL_SERVICES[name], raising=False)
    drelvo.create_provider(name).model("m")  # its own root, on localhost
    service.queue(Reply(body=completion({"model": "m"}, "local")))
    assert json.loads(drelvo.provider(name, None, "m", base_url=service.base_url).generate_text('"Hi"'))["text"] == "local"
    assert "authorization" not in service.received[-1].headers
    with pytest.raises(drelvo.InvalidArgumentError, match="No API key found"):
        drelvo.provider(name, None, "m", base_url="https://models.example/v1")

    monkeypatch.setenv(LOCAL_SERVICES[name], "local-key")
    service.queue(Reply(body=completion({"model": "m"}, "keyed")))
    drelvo.provider(name, None, "m", base_url=service.base_url).generate_text('"Hi"')
    assert service.received[-1].headers["authorization"] == "Bearer local-key"


def test_a_registered_service_may_need_no_key():
    drelvo.register_providers(json.dumps({"providers": [
        {"name": "test_needs_no_key", "base_url": "https://models.example/v1", "requires_api_key": False},
        {"name": "test_needs_a_key", "base_url": "https://models.example/v1"}]}))
    drelvo.create_provider("test_needs_no_key").model("m")
    with pytest.raises(drelvo.InvalidArgumentError, match="has no api_key parameter"):
        drelvo.create_provider("test_needs_a_key")
