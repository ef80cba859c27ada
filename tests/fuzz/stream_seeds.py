"""Seed inputs for a stream-reader fuzz target: a few answers of one family
as its service streams them (text, reasoning, a tool call, an error), built
with the Python tests' stand-ins, each behind the target's header byte.

    python tests/fuzz/stream_seeds.py <family> <corpus folder>
"""

import hashlib
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "tests" / "python"), str(ROOT / "examples")]

import anthropic_stand_in as anthropic  # noqa: E402
import bedrock_stand_in as bedrock  # noqa: E402
import cohere_stand_in as cohere  # noqa: E402
import google_stand_in as google  # noqa: E402
import mistral_stand_in as mistral  # noqa: E402
import openai_stand_in as openai  # noqa: E402
import xai_stand_in as xai  # noqa: E402


def sse(events, done=False):
    return b"".join(openai.sse_event(e) for e in events) + (b"data: [DONE]\n\n" if done else b"")


def named(events):
    """Anthropic and Cohere name each event after its "type"."""
    return [e if isinstance(e, tuple) else (e["type"], e) for e in events]


def openai_streams():
    request = {"model": "m", "stream_options": {"include_usage": True}}
    tool = [openai.chunk(request, {"tool_calls": [{"index": 0, "id": "call_1", "type": "function",
                                                   "function": {"name": "get", "arguments": "{\"x\""}}]}),
            openai.chunk(request, {"tool_calls": [{"index": 0, "function": {"arguments": ":1}"}}]}),
            openai.chunk(request, {}, "tool_calls")]
    reasoning = [openai.chunk(request, {"reasoning_content": "think", "content": "say"}), openai.chunk(request, {}, "stop")]
    return [sse(openai.stream_events(request, "Hello there"), True), sse(tool, True), sse(reasoning, True),
            sse([{"error": {"message": "overloaded", "type": "server_error"}}])]


def anthropic_streams():
    tool = [anthropic.message_start(), anthropic.block_start(0, {"type": "tool_use", "id": "t1", "name": "f", "input": {}}),
            anthropic.delta(0, {"type": "input_json_delta", "partial_json": "{\"x\":"}),
            anthropic.delta(0, {"type": "input_json_delta", "partial_json": "1}"}), anthropic.block_stop(0),
            anthropic.message_delta("tool_use"), {"type": "message_stop"}]
    thinking = [anthropic.message_start(), anthropic.block_start(0, {"type": "thinking", "thinking": ""}),
                anthropic.delta(0, {"type": "thinking_delta", "thinking": "hm"}),
                anthropic.delta(0, {"type": "signature_delta", "signature": "sig"}), anthropic.block_stop(0),
                anthropic.message_delta("end_turn"), {"type": "message_stop"}]
    error = [anthropic.message_start(), {"type": "error", "error": {"type": "overloaded_error", "message": "busy"}}]
    return [sse(named(anthropic.text_stream("Hello there"))), sse(named(tool)), sse(named(thinking)), sse(named(error))]


def gemini_streams():
    thought = [{"candidates": [{"content": {"parts": [{"text": "think", "thought": True, "thoughtSignature": "s"}],
                                            "role": "model"}}], "responseId": "r1", "modelVersion": "g"},
               google.response([{"functionCall": {"name": "f", "args": {"a": 1}}}]),
               google.response([{"inlineData": {"mimeType": "image/png", "data": "aGk="}}], finish_reason="SAFETY")]
    grounded = [google.response([{"text": "hi"}], groundingMetadata={
        "groundingChunks": [{"web": {"uri": "https://a.example", "title": "A"}}]})]
    return [sse(google.text_chunks("Hello there")), sse(thought), sse(grounded),
            sse([{"error": {"code": 503, "message": "busy", "status": "UNAVAILABLE"}}])]


def bedrock_streams():
    tool = [bedrock.event("messageStart", {"role": "assistant"}),
            bedrock.event("contentBlockStart", {"contentBlockIndex": 0,
                                                "start": {"toolUse": {"toolUseId": "t1", "name": "f"}}}),
            bedrock.event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"toolUse": {"input": "{\"a\":1}"}}}),
            bedrock.event("contentBlockStop", {"contentBlockIndex": 0}),
            bedrock.event("contentBlockDelta", {"contentBlockIndex": 1,
                                                "delta": {"reasoningContent": {"text": "hm", "signature": "s"}}}),
            bedrock.event("messageStop", {"stopReason": "tool_use"}),
            bedrock.event("metadata", {"usage": {"inputTokens": 3, "outputTokens": 2, "totalTokens": 5}})]
    return [b"".join(bedrock.text_frames("Hello there")), b"".join(tool),
            bedrock.event("messageStart", {"role": "assistant"}) + bedrock.exception("throttlingException", "slow")]


def cohere_streams():
    tool = [cohere.message_start(), cohere.tool_call_start(0, "c1", "f", "{\"a\":"), cohere.tool_call_delta(0, "1}"),
            cohere.tool_call_end(0), {"type": "tool-plan-delta", "delta": {"message": {"tool_plan": "p"}}},
            cohere.content_start(0, "thinking"), cohere.content_end(0), cohere.message_end("TOOL_CALL")]
    return [sse(named(cohere.text_stream("Hello there"))), sse(named(tool)),
            sse(named([cohere.message_start(), cohere.message_end("ERROR")]))]


def mistral_streams():
    tool = [mistral.chunk({"role": "assistant", "content": [mistral.thinking("hm"), mistral.text_block("x")]}),
            mistral.chunk({"tool_calls": [{"id": "t1", "function": {"name": "f", "arguments": "{\"a\":1}"}}]},
                          "tool_calls")]
    return [sse(mistral.text_stream("Hello there"), True), sse(tool, True),
            sse([{"object": "error", "message": "busy", "type": "server_error"}])]


def xai_streams():
    tool = [xai.chunk({"role": "assistant", "reasoning_content": "a"}),
            xai.chunk({"tool_calls": [{"id": "t1", "type": "function",
                                       "function": {"name": "f", "arguments": "{\"a\":1}"}}]}, "tool_calls"),
            xai.chunk(None, usage=xai.USAGE)]
    return [sse(xai.text_stream("Hello there"), True), sse(tool, True), sse([{"error": "busy", "code": "503"}])]


FAMILIES = {"openai": openai_streams, "anthropic": anthropic_streams, "gemini": gemini_streams,
            "bedrock": bedrock_streams, "cohere": cohere_streams, "mistral": mistral_streams, "xai": xai_streams}


def main():
    family, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    for body in FAMILIES[family]():
        # Whole, in the variant too, and cut in two near the middle.
        middle = len(body) // 2
        for head in (b"\x00", b"\x10", bytes([1, middle & 0xFF, middle >> 8])):
            data = head + body
            (folder / hashlib.sha1(data).hexdigest()[:12]).write_bytes(data)


if __name__ == "__main__":
    main()
