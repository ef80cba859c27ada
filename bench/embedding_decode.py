"""Embedding decode: an OpenAI embeddings answer of 1,000 vectors of 1,536
floats in base64 (about 8 MB), one run of each.

    .venv/bin/python bench/embedding_decode.py   (after scripts/setup)

Figures: the C++ decode throughput (build/main/bench/drelvo_bench, answer
parsed and every vector decoded); a plain Python decode of the same bytes
(json.loads + base64 + struct, vectors as lists of floats); and
`EmbeddingModel.embed` against a local server, result read with json.loads,
which is the whole time to hand the vectors to Python. Target: the C++
decode at least 5x the Python decode's throughput.
"""

import base64
import http.server
import json
import os
import random
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(os.path.dirname(HERE), "build", "main", "bench", "drelvo_bench")
COUNT, DIMENSIONS = 1000, 1536


def answer_body():
    rng = random.Random(7)
    data = []
    for i in range(COUNT):
        raw = struct.pack(f"<{DIMENSIONS}f", *(rng.uniform(-0.2, 0.2) for _ in range(DIMENSIONS)))
        data.append({"object": "embedding", "index": i, "embedding": base64.b64encode(raw).decode()})
    return json.dumps({"object": "list", "data": data, "model": "text-embedding-3-small",
                       "usage": {"prompt_tokens": 8000, "total_tokens": 8000}}).encode()


def python_decode(body):
    answer = json.loads(body)
    fmt = f"<{DIMENSIONS}f"
    return [list(struct.unpack(fmt, base64.b64decode(d["embedding"]))) for d in answer["data"]]


def cpp_decode_mb_s():
    out = subprocess.run([BENCH, "--benchmark_filter=BM_OpenAIEmbeddingDecode$", "--benchmark_format=json"],
                         capture_output=True, check=True, text=True).stdout
    (run,) = json.loads(out)["benchmarks"]
    return run["bytes_per_second"] / 1e6, run["real_time"]


def serve(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    import drelvo

    body = answer_body()
    mb = len(body) / 1e6
    t = time.perf_counter()
    vectors = python_decode(body)
    py_s = time.perf_counter() - t
    assert len(vectors) == COUNT and len(vectors[0]) == DIMENSIONS

    cpp_mb_s, cpp_ms = cpp_decode_mb_s()

    server = serve(body)
    model = drelvo.openai_embedding("k", "text-embedding-3-small", f"http://127.0.0.1:{server.server_address[1]}/v1")
    values = json.dumps([f"text {i}" for i in range(COUNT)])
    t = time.perf_counter()
    text = model.embed(values)
    embed_s = time.perf_counter() - t
    result = json.loads(text)
    handed_s = time.perf_counter() - t
    server.shutdown()
    # The result writes each float in its shortest 32-bit form.
    assert struct.pack(f"<{DIMENSIONS}f", *result["embeddings"][-1]) == struct.pack(f"<{DIMENSIONS}f", *vectors[-1])

    ratio = cpp_mb_s / (mb / py_s)
    print(f"answer: {COUNT} x {DIMENSIONS} floats in base64, {mb:.1f} MB")
    print(f"C++ decode:              {cpp_mb_s:8.0f} MB/s  ({cpp_ms:.1f} ms)")
    print(f"Python decode:           {mb / py_s:8.0f} MB/s  ({py_s * 1e3:.1f} ms)")
    print(f"embed() over HTTP:       {embed_s * 1e3:8.1f} ms  (result text {len(text) / 1e6:.1f} MB)")
    print(f"embed() + json.loads:    {handed_s * 1e3:8.1f} ms")
    print(f"C++ / Python decode:     {ratio:8.1f}x  (target >= 5x: {'met' if ratio >= 5 else 'NOT met'})")
    return 0 if ratio >= 5 else 1


if __name__ == "__main__":
    sys.exit(main())
