"""Trust roots and proxies on both roads, generate_text over HTTP and a live
transcription session over a websocket: a certificate authority of the
test's own, trusted through SSL_CERT_FILE or SSL_CERT_DIR, sessions
tunnelled through http and https proxies with CONNECT, one decision of
proxy or direct for both roads, and proxies that refuse or stall. Each case
runs in a fresh interpreter, since the variables are read once per
process."""

import asyncio
import base64
import datetime
import json
import socket
import ssl
import subprocess
import threading
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from fresh_process import run_python
from host_names import by_host, host_for
from openai_stand_in import OpenAIStandIn
from realtime_stand_in import RealtimeStandIn, StalledListener

KEY = "sk-test-secret-key-123"
PROXY_PASSWORD = "pr0xy-s3cret"

# Runs the call of one road and prints "ok <text>" or "<error class> <message>".
CHILD = r"""
import json, sys, drelvo
road, base_url, proxy, key, opts = sys.argv[1:6]
try:
    if proxy:
        drelvo.init_proxy(proxy)
    if road == "http":
        model = drelvo.openai(key, "gpt-4o-mini", base_url)
        print("ok", json.loads(model.generate_text('"hi"', '{"max_retries": 0}'))["text"])
    else:
        model = drelvo.openai_transcription(key, "gpt-realtime-whisper", base_url)
        s = drelvo.start_transcription_session(model, opts or '{"timeout": {"total_ms": 20000}}')
        try:
            s.push_audio(b"\0" * 64)
            s.input_done()
        except drelvo.OtherError:
            pass  # the session has ended already; next_part says why
        last = None
        while (part := s.next_part(timeout_ms=20000)) is not None:
            last = json.loads(part)
        print("ok", last["Finish"]["text"])
except drelvo.DrelvoError as e:
    print(type(e).__name__, e)
"""


def run(road, base_url, env=None, proxy="", opts=""):
    """The outcome line of one call in a fresh interpreter whose environment
    has no proxy or trust variables but those of `env` (an empty one counts
    as unset); its error output."""
    stderr = []
    out = run_python(CHILD, road, base_url, proxy, KEY, opts, stderr=stderr,
                     env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": "", **(env or {})})
    return "\n".join(out), stderr[0]


# --- certificates ------------------------------------------------------------

class LocalCA:
    """A certificate authority made for this test run, and the certificates
    it signs, as PEM files under `folder`."""

    def __init__(self, folder):
        self.folder = folder
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "drelvo test CA")])
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (x509.CertificateBuilder().subject_name(self.name).issuer_name(self.name)
                     .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                     .not_valid_before(now - datetime.timedelta(days=1))
                     .not_valid_after(now + datetime.timedelta(days=1))
                     .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                     .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                                  key_encipherment=False, data_encipherment=False,
                                                  key_agreement=False, key_cert_sign=True, crl_sign=True,
                                                  encipher_only=False, decipher_only=False), critical=True)
                     .add_extension(x509.SubjectKeyIdentifier.from_public_key(self.key.public_key()), critical=False)
                     .sign(self.key, hashes.SHA256()))
        self.file = folder / "ca.pem"
        self.file.write_bytes(self.cert.public_bytes(serialization.Encoding.PEM))
        # SSL_CERT_DIR holds certificates under their subject-hash names.
        self.dir = folder / "certs"
        self.dir.mkdir()
        digest = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", str(self.file)],
                                capture_output=True, text=True, check=True).stdout.strip()
        (self.dir / f"{digest}.0").write_bytes(self.file.read_bytes())

    def server_context(self, dns_name):
        """A server context presenting a certificate for `dns_name` signed by
        this authority."""
        key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, dns_name)]))
                .issuer_name(self.name).public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=1))
                .add_extension(x509.SubjectAlternativeName([x509.DNSName(dns_name)]), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
                               critical=False)
                .sign(self.key, hashes.SHA256()))
        pem = self.folder / f"{dns_name}.pem"
        pem.write_bytes(cert.public_bytes(serialization.Encoding.PEM) + key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem)
        return context


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return LocalCA(tmp_path_factory.mktemp("ca"))


# --- stand-ins ---------------------------------------------------------------

class HttpsStandIn:
    """The OpenAI stand-in behind TLS, named `host` in its URL."""

    def __init__(self, context, host):
        self.inner = OpenAIStandIn()
        self.inner._server.socket = context.wrap_socket(self.inner._server.socket, server_side=True)
        self.inner.start()
        self.base_url = f"https://{host}:{self.inner._server.server_address[1]}/v1"

    def stop(self):
        self.inner.stop()


class ConnectProxy:
    """An http proxy on loopback (https with `context`) that opens CONNECT
    tunnels and, with `forward`, passes a plain request for an http:// URL
    on (one per connection): it records each request's line and headers and
    relays the rest. With a password it answers 407 to a request without the
    right credentials. `eol` ends the lines of its answers."""

    def __init__(self, context=None, password=None, host="127.0.0.1", eol="\r\n", forward=False):
        self.requests = []
        self.forward = forward
        self.eol = eol.encode()
        self.password = password
        self.host = host
        self.scheme = "https" if context else "http"
        self.loop = asyncio.new_event_loop()
        self.server = self.loop.run_until_complete(
            asyncio.start_server(self._serve, "127.0.0.1", 0, ssl=context))
        self.port = self.server.sockets[0].getsockname()[1]
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def url(self, password=None):
        credentials = f"tester:{password}@" if password else ""
        return f"{self.scheme}://{credentials}{self.host}:{self.port}"

    async def _serve(self, reader, writer):
        try:
            head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1").split("\r\n")
            method, target, _ = head[0].split(" ", 2)
            headers = dict((k.strip().lower(), v.strip()) for k, v in (h.split(":", 1) for h in head[1:] if h))
            self.requests.append((method, target, headers))
            expected = "Basic " + base64.b64encode(f"tester:{self.password}".encode()).decode()
            if method != "CONNECT" and self.forward and target.startswith("http://"):
                authority, _, path = target[len("http://"):].partition("/")
                host, port = authority.rsplit(":", 1)
                up_reader, up_writer = await asyncio.open_connection(host.strip("[]"), int(port))
                kept = [h for h in head[1:] if h and not h.lower().startswith(("proxy-", "connection:"))]
                up_writer.write("\r\n".join([f"{method} /{path} HTTP/1.1", *kept, "Connection: close", "", ""])
                                .encode("latin-1"))
                await asyncio.gather(self._pipe(reader, up_writer), self._pipe(up_reader, writer))
            elif method != "CONNECT":
                writer.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            elif self.password and headers.get("proxy-authorization") != expected:
                writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
            else:
                host, port = target.rsplit(":", 1)
                up_reader, up_writer = await asyncio.open_connection(host.strip("[]"), int(port))
                writer.write(b"HTTP/1.1 200 Connection established" + self.eol * 2)
                await asyncio.gather(self._pipe(reader, up_writer), self._pipe(up_reader, writer))
        except (OSError, asyncio.IncompleteReadError, ValueError):
            pass
        finally:
            writer.close()

    @staticmethod
    async def _pipe(reader, writer):
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
        except OSError:
            pass
        finally:
            writer.close()

    def stop(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)


@pytest.fixture
def stand_ins(ca):
    """Both services over TLS for "localhost", plus a plain websocket one."""
    made = []

    def make(kind, *args, **kwargs):
        made.append(kind(*args, **kwargs))
        return made[-1]

    context = ca.server_context("localhost")
    yield {"http": make(HttpsStandIn, context, "localhost"),
           "ws": make(RealtimeStandIn, context, "localhost"),
           "plain ws": make(RealtimeStandIn),
           "other http": make(HttpsStandIn, ca.server_context("other.test"), "localhost"),
           "other ws": make(RealtimeStandIn, ca.server_context("other.test"), "localhost"),
           "make": make}
    for stand_in in made:
        stand_in.stop()


ANSWER = {"http": "ok Hello from the local stand-in! You said: hi", "ws": "ok hello world"}


# --- trust roots -------------------------------------------------------------

@pytest.mark.parametrize("road", ["http", "ws"])
@pytest.mark.parametrize("case", ["built-in roots", "SSL_CERT_FILE", "SSL_CERT_DIR", "wrong host name",
                                  "unreadable file", "file without certificates", "missing folder"])
def test_a_private_authority_is_trusted_only_through_the_variables(ca, stand_ins, road, case):
    missing = ca.folder / "missing.pem"
    empty = ca.folder / "empty.pem"
    empty.write_text("not a certificate\n")
    env, target, expected = {
        "built-in roots": ({}, road, {"http": "unable to get local issuer certificate",
                                      "ws": "TLS handshake: certificate verify failed (SSL routines) (unable to get local issuer certificate)"}),
        "SSL_CERT_FILE": ({"SSL_CERT_FILE": str(ca.file)}, road, None),
        "SSL_CERT_DIR": ({"SSL_CERT_DIR": str(ca.dir)}, road, None),
        # curl's reason names the host it checked (its wording changes
        # between curl's releases).
        "wrong host name": ({"SSL_CERT_FILE": str(ca.file)}, "other " + road,
                            {"http": "'localhost'",
                             "ws": "TLS handshake: certificate verify failed (SSL routines) (hostname mismatch)"}),
        "unreadable file": ({"SSL_CERT_FILE": str(missing)}, road,
                            f'SSL_CERT_FILE: "{missing}" cannot be read (No such file or directory); fix the '
                            "variable, or unset it to trust the built-in roots"),
        "file without certificates": ({"SSL_CERT_FILE": str(empty)}, road,
                                      f'SSL_CERT_FILE: "{empty}" holds no PEM certificate'),
        "missing folder": ({"SSL_CERT_DIR": str(ca.folder / "nowhere")}, road,
                           f'SSL_CERT_DIR: "{ca.folder / "nowhere"}" cannot be opened as a folder'),
    }[case]
    out, _ = run(road, stand_ins[target].base_url, env)
    if expected is None:
        assert out == ANSWER[road]
        return
    if isinstance(expected, dict):
        expected = expected[road]
    assert out.startswith("APICallError ") and expected in out, out
    if road == "ws":
        assert "websocket connect failed: " in out


# --- proxies -----------------------------------------------------------------

@pytest.mark.parametrize("case", ["HTTPS_PROXY with credentials", "init_proxy https proxy", "HTTP_PROXY for ws://",
                                  "an answer ending its lines in LF"])
def test_both_roads_go_through_the_proxy_with_connect(ca, stand_ins, case):
    make = stand_ins["make"]
    if case == "init_proxy https proxy":
        proxy = make(ConnectProxy, ca.server_context("localhost"), host="localhost")
        env, config = {"SSL_CERT_FILE": str(ca.file)}, json.dumps({"https_url": proxy.url()})
        roads = {"http": stand_ins["http"], "ws": stand_ins["ws"]}
    elif case == "HTTPS_PROXY with credentials":
        proxy = make(ConnectProxy, password=PROXY_PASSWORD)
        env, config = {"SSL_CERT_FILE": str(ca.file), "HTTPS_PROXY": proxy.url(PROXY_PASSWORD),
                       "DRELVO_LOG_LEVEL": "trace"}, ""
        roads = {"http": stand_ins["http"], "ws": stand_ins["ws"]}
    else:
        proxy = make(ConnectProxy, eol="\n" if case == "an answer ending its lines in LF" else "\r\n")
        env, config = {"HTTP_PROXY": proxy.url()}, ""
        roads = {"ws": stand_ins["plain ws"]}
    for road, service in roads.items():
        out, err = run(road, service.base_url, env, config)
        assert out == ANSWER[road]
        assert PROXY_PASSWORD not in out + err
        assert base64.b64encode(f"tester:{PROXY_PASSWORD}".encode()).decode() not in out + err
        method, target, headers = proxy.requests[-1]
        host = service.base_url.split("/")[2]
        assert (method, target, headers.get("host")) == ("CONNECT", host, host)
        if proxy.password:
            assert headers["proxy-authorization"].startswith("Basic ")
    assert len(proxy.requests) == len(roads)


def test_both_roads_through_a_proxy_reached_by_name(ca, stand_ins):
    """The proxy and the services named by a host name the resolver maps to
    loopback, as real ones are: a plain request passed on by the proxy, and
    https and wss through its CONNECT tunnel."""
    name = host_for("name")
    make = stand_ins["make"]
    context = ca.server_context(name)
    proxy = make(ConnectProxy, host=name, forward=True)
    plain = make(OpenAIStandIn).start()
    roads = [("http", by_host(plain.base_url, name)), ("http", make(HttpsStandIn, context, name).base_url),
             ("ws", make(RealtimeStandIn, context, name).base_url)]
    env = {"SSL_CERT_FILE": str(ca.file), "HTTP_PROXY": proxy.url(), "HTTPS_PROXY": proxy.url()}
    for road, base_url in roads:
        out, _ = run(road, base_url, env)
        assert out == ANSWER[road], base_url
        authority = base_url.split("/")[2]
        method, target, _ = proxy.requests[-1]
        if base_url.startswith("http://"):
            assert (method, target) == ("POST", base_url + "/chat/completions")
        else:
            assert (method, target) == ("CONNECT", authority)
    assert len(proxy.requests) == len(roads)


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


REFUSED_SOCKS = ("APICallError API call error: websocket connect failed: the proxy for wss:// URLs, {}://127.0.0.1:1080, "
                 "is a {} proxy; websocket connections go through http and https proxies only")


@pytest.mark.parametrize("case", ["NO_PROXY names the host", "wrong proxy password", "proxy not listening",
                                  "socks5 proxy", "socks4 proxy from init_proxy", "unusable proxy variable"])
def test_a_session_never_goes_around_a_proxy(ca, stand_ins, case):
    service = stand_ins["ws"]
    proxy = stand_ins["make"](ConnectProxy, password=PROXY_PASSWORD)
    down = free_port()
    env, config, expected = {
        "NO_PROXY names the host": ({"HTTPS_PROXY": proxy.url(PROXY_PASSWORD), "NO_PROXY": "example.test, LOCALHOST"},
                                    "", ANSWER["ws"]),
        "wrong proxy password": ({"HTTPS_PROXY": proxy.url("wrong")}, "",
                                 "APICallError API call error: websocket connect failed: the proxy "
                                 f"http://127.0.0.1:{proxy.port} refused the tunnel: HTTP 407 Proxy Authentication "
                                 "Required"),
        "proxy not listening": ({"https_proxy": f"http://127.0.0.1:{down}"}, "",
                                "APICallError API call error: websocket connect failed: connecting to the proxy "
                                f"http://127.0.0.1:{down}: Connection refused"),
        "socks5 proxy": ({"HTTPS_PROXY": f"socks5://tester:{PROXY_PASSWORD}@127.0.0.1:1080"}, "",
                         REFUSED_SOCKS.format("socks5", "socks5")),
        "socks4 proxy from init_proxy": ({}, '{"all_url": "socks4://127.0.0.1:1080"}',
                                         REFUSED_SOCKS.format("socks4", "socks4")),
        "unusable proxy variable": ({"HTTPS_PROXY": f"http://tester:{PROXY_PASSWORD}@proxy host:3128"}, "",
                                    "InvalidArgumentError invalid argument: invalid proxy variable HTTPS_PROXY: "
                                    '"http://tester:***@proxy host:3128" holds a space (U+0020)'),
    }[case]
    out, err = run("ws", service.base_url, {"SSL_CERT_FILE": str(ca.file), **env}, config)
    assert out == expected
    assert PROXY_PASSWORD not in out + err
    assert len(proxy.requests) == (1 if case == "wrong proxy password" else 0)
    # Refused before the service was reached, or reached directly when the
    # host is excluded.
    assert len(service.connections) == (1 if case == "NO_PROXY names the host" else 0)


class RawProxy:
    """A proxy on loopback that answers every request with `answer` and
    keeps the connection open until the client closes it; with `drip`, an
    endless head instead, one byte at a time; with neither, nothing at all.
    It records the first line of each request."""

    def __init__(self, answer=None, drip=False):
        self.answer = answer
        self.drip = drip
        self.requests = []
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head and (data := conn.recv(65536)):
                head += data
            self.requests.append(head.split(b"\r\n", 1)[0].decode("latin-1"))
            if self.drip:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\nX-Filler: ")
                while True:
                    conn.sendall(b"a")
                    time.sleep(0.05)
            if self.answer:
                conn.sendall(self.answer)
            while conn.recv(65536):
                pass
        except OSError:
            pass

    def stop(self):
        self.sock.close()
        for conn in self.conns:
            conn.close()


def squid_407(eol):
    """A refusal as Squid sends it: a head and a page, the connection kept."""
    page = b"<html><head><title>ERROR: Cache Access Denied</title></head><body>Sorry, you are not currently " \
           b"allowed to request this page.</body></html>\n"
    head = ["HTTP/1.1 407 Proxy Authentication Required", "Server: squid/5.7", "Mime-Version: 1.0",
            "Content-Type: text/html;charset=utf-8", f"Content-Length: {len(page)}",
            'Proxy-Authenticate: Basic realm="Squid proxy-caching web server"',
            "X-Squid-Error: ERR_CACHE_ACCESS_DENIED 0", "Connection: keep-alive", "", ""]
    return eol.join(head).encode() + page


@pytest.fixture
def raw_proxies():
    made = []

    def make(**kwargs):
        made.append(RawProxy(**kwargs))
        return made[-1]

    yield make
    for proxy in made:
        proxy.stop()


@pytest.mark.parametrize("eol", ["\r\n", "\n"])
def test_a_proxy_refusing_the_tunnel_is_reported_with_its_status(stand_ins, raw_proxies, eol):
    proxy = raw_proxies(answer=squid_407(eol))
    service = stand_ins["plain ws"]
    out, _ = run("ws", service.base_url, {"HTTP_PROXY": proxy.url})
    assert out == ("APICallError API call error: websocket connect failed: the proxy "
                   f"{proxy.url} refused the tunnel: HTTP 407 Proxy Authentication Required")
    assert proxy.requests == [f"CONNECT 127.0.0.1:{service.port} HTTP/1.1"]
    assert service.connections == []


@pytest.mark.parametrize("case", ["silent peer", "silent proxy", "proxy dripping its answer"])
def test_the_session_limit_covers_the_connect(stand_ins, raw_proxies, case):
    if case == "silent peer":
        peer = StalledListener()
        base_url, env = peer.base_url, {}
    else:
        peer = None
        base_url = stand_ins["plain ws"].base_url
        env = {"HTTP_PROXY": raw_proxies(drip=case == "proxy dripping its answer").url}
    try:
        out, _ = run("ws", base_url, env, opts='{"timeout": {"total_ms": 500}}')
    finally:
        if peer:
            peer.stop()
    assert out == "APITimeoutError request timed out: websocket connect timed out"


# Both roads from one interpreter: an http request and a session, each to a
# stand-in on `host`, with a proxy that refuses everything (so whatever
# reached it went through it).
BOTH_ROADS = """
http_url, ws_url, config = sys.argv[1:4]
if config:
    drelvo.init_proxy(config)
show(lambda: drelvo.openai("k", "m", http_url).generate_text('"hi"', '{"max_retries": 0}') and "ok")
s = drelvo.start_transcription_session(drelvo.openai_transcription("k", "gpt-realtime-whisper", ws_url),
                                       '{"timeout": {"total_ms": 10000}}')
s.input_done()
show(lambda: [s.next_part(timeout_ms=10000) for _ in range(8)] and "ok")
"""

# (variables, init_proxy settings, host of the services, where both roads go)
DECISIONS = {
    "no list": ({"HTTP_PROXY": "{proxy}"}, {}, "127.0.0.1", "proxy"),
    "the address listed": ({"HTTP_PROXY": "{proxy}", "NO_PROXY": "127.0.0.1"}, {}, "127.0.0.1", "direct"),
    "a network listed": ({"HTTP_PROXY": "{proxy}", "NO_PROXY": "example.test, 127.0.0.0/8"}, {}, "127.0.0.2",
                         "direct"),
    "bits that are no number": ({"HTTP_PROXY": "{proxy}", "NO_PROXY": "127.0.0.2/abc"}, {}, "127.0.0.2", "direct"),
    "a name does not list its address": ({"HTTP_PROXY": "{proxy}", "NO_PROXY": "localhost"}, {}, "127.0.0.1",
                                         "proxy"),
    "lower case first": ({"HTTP_PROXY": "http://127.0.0.1:{down}", "http_proxy": "{proxy}",
                          "NO_PROXY": "127.0.0.1", "no_proxy": "example.test"}, {}, "127.0.0.1", "proxy"),
    "init_proxy's list with the variable's proxy": ({"HTTP_PROXY": "{proxy}"}, {"no_proxy": "127.0.0.1"},
                                                    "127.0.0.1", "direct"),
    "the variable's list with init_proxy's proxy": ({"NO_PROXY": "127.0.0.1"}, {"http_url": "{proxy}"},
                                                    "127.0.0.1", "direct"),
}


@pytest.mark.parametrize("case", DECISIONS)
def test_one_proxy_decision_for_both_roads(raw_proxies, case):
    variables, config, host, expected = DECISIONS[case]
    proxy = raw_proxies(answer=squid_407("\r\n"))
    fill = {"proxy": proxy.url, "down": free_port()}
    http = OpenAIStandIn(host=host).start()
    ws = RealtimeStandIn(host=host, bind=host)
    try:
        out = run_python(BOTH_ROADS, http.base_url, ws.base_url,
                         json.dumps({k: v.format(**fill) for k, v in config.items()}) if config else "",
                         env={k: v.format(**fill) for k, v in variables.items()})
    finally:
        http.stop()
        ws.stop()
    roads = {"http": (bool(http.received), any(r.startswith("POST http://") for r in proxy.requests)),
             "ws": (bool(ws.connections), any(r.startswith("CONNECT ") for r in proxy.requests))}
    went = {road: {(True, False): "direct", (False, True): "proxy"}.get(seen, "neither or both")
            for road, seen in roads.items()}
    assert went == {"http": expected, "ws": expected}, out
    if expected == "direct":
        assert out == ["ok", "ok"]
