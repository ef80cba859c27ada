"""Every language-model family as the conversation table drives it: how to
build its model against its loopback stand-in, how the service would answer
(text, tool calls, reasoning, tools the service ran), blocking and streamed,
and the request bodies the stand-in received.

An answer is described once, neutrally:

    Answer(text="Hi")
    Answer(calls=[("call_1", "weather", {"city": "Paris"})])
    Answer(calls=[(None, "weather", ArgumentText("Paris"))])  # no id; text that is no JSON
    Answer(reasoning=("Let me think.", "sig-1"), text="Sunny.")
    Answer(server="web_search")          # a tool the service ran, then text

and each family renders it in its service's wire form.
"""

import base64
import dataclasses
import json

import drelvo
import anthropic_stand_in as ant
import bedrock_stand_in as brk
import cohere_stand_in as coh
import google_stand_in as goo
import mistral_stand_in as mis
import openai_stand_in as oai
import xai_stand_in as xai

KEY = "test-key-1234"
BEDROCK_MODEL = "anthropic.claude-3-5-sonnet-20240620-v1:0"

# What the service-run tools of the table did: the same in every form, so
# that blocking and streamed answers can be compared.
SEARCH_INPUT = {"query": "weather in Paris"}
CODE_INPUT = {"code": "print(6 * 7)"}
MCP_INPUT = {"city": "Paris"}
URL_INPUT = {"urls": ["https://weather.example/paris"]}


class ArgumentText(str):
    """Call arguments written as this very text, where the service writes text."""


def arguments_text(value):
    return value if isinstance(value, ArgumentText) else json.dumps(value)


@dataclasses.dataclass
class Answer:
    text: str = ""
    calls: list = dataclasses.field(default_factory=list)   # (id or None, name, input)
    reasoning: tuple = None                                  # (text, signature)
    server: str = None                                       # "web_search", "code_execution", "mcp"


@dataclasses.dataclass
class Received:
    body: dict
    headers: dict
    path: str

    @property
    def stream(self):
        return self.path.endswith("converse-stream") or ":streamGenerateContent" in self.path or \
            self.body.get("stream") is True


class Family:
    name = ""
    stand_in = None
    secret = KEY              # the credential its requests carry
    reasoning = True          # the service answers with reasoning
    signed_reasoning = False  # ... carrying a signature that must go back
    returns_reasoning = False # ... whose text goes back in the next request
    server_tools = ()         # tools the service runs, as Answer.server names
    tool_error_marker = None  # how a failed tool result is marked in the request

    def model(self, server):
        raise NotImplementedError

    def reply(self, answer, stream):
        raise NotImplementedError

    def received(self, server):
        return [Received(r.json(), r.headers, r.path) for r in server.received if r.method == "POST"]

    def check(self, request):
        """Validates one request body with the service's SDK types, strictly."""
        import sdk_requests
        sdk_requests.check_request(self.name, request.body, model_id=BEDROCK_MODEL, stream=request.stream)

    def server_tool_options(self, server):
        return {}


# ---------------------------------------------------------------------------
# OpenAI-shaped services


def _chat_calls(answer):
    """The calls as chat-completion services write them, arguments as JSON text."""
    return [dict({"id": i} if i is not None else {}, type="function",
                 function={"name": n, "arguments": arguments_text(a)}) for i, n, a in answer.calls]


def _openai_message(answer, reasoning_member="reasoning_content"):
    message = {"role": "assistant", "content": answer.text or None}
    if answer.reasoning:
        message[reasoning_member] = answer.reasoning[0]
    if answer.calls:
        message["tool_calls"] = _chat_calls(answer)
    return message


def _openai_deltas(answer, reasoning_member="reasoning_content"):
    deltas = [{"role": "assistant", "content": ""}]
    if answer.reasoning:
        deltas.append({reasoning_member: answer.reasoning[0]})
    if answer.text:
        deltas += [{"content": answer.text[:3]}, {"content": answer.text[3:]}]
    for index, (i, n, a) in enumerate(answer.calls):
        text = arguments_text(a)
        deltas.append({"tool_calls": [{"index": index, "id": i, "type": "function",
                                       "function": {"name": n, "arguments": text[:5]}}]})
        deltas.append({"tool_calls": [{"index": index, "function": {"arguments": text[5:]}}]})
    return deltas


USAGE = {"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 13}


class OpenAIFamily(Family):
    name = "openai"
    stand_in = oai.OpenAIStandIn
    reasoning_member = "reasoning_content"  # where the service's answers carry reasoning

    def model(self, server):
        return drelvo.openai(KEY, "gpt-4o-mini", base_url=server.base_url)

    def reply(self, answer, stream):
        finish = "tool_calls" if answer.calls else "stop"
        request = {"model": "gpt-4o-mini"}
        if stream:
            events = [oai.chunk(request, d) for d in _openai_deltas(answer, self.reasoning_member)]
            events += [oai.chunk(request, {}, finish), oai.chunk(request, None, usage=USAGE)]
            return oai.Reply(events=events)
        message = _openai_message(answer, self.reasoning_member)
        return oai.Reply(body={"id": "chatcmpl-1", "object": "chat.completion", "created": 1, "model": "gpt-4o-mini",
                               "choices": [{"index": 0, "message": message, "finish_reason": finish}],
                               "usage": USAGE})


class RegistryFamily(OpenAIFamily):
    """A built-in OpenAI-compatible service reached by name, with the
    reasoning quirks its documentation gives: where its answers carry
    reasoning, and the assistant member (if any) its requests take back.
    Its requests are OpenAI's type plus that member and `top_k`; anything
    else, such as a "reasoning_content" it does not take, is refused as the
    service refuses it."""
    returns_reasoning = True

    def __init__(self, name, model_id, reasoning_member, takes_back):
        self.name, self.model_id = name, model_id
        self.reasoning_member, self.takes_back = reasoning_member, takes_back

    def model(self, server):
        return drelvo.provider(self.name, KEY, self.model_id, base_url=server.base_url)

    def check(self, request):
        import sdk_requests
        body = json.loads(json.dumps(request.body))
        for message in body.get("messages", []):
            if message.get("role") == "assistant" and self.takes_back:
                message.pop(self.takes_back, None)
        sdk_requests.check_openai_chat(body, extra_top_level=("top_k",))


# What each service's documentation says:
# - DeepSeek answers with "reasoning_content" and takes it back (required
#   after tool calls in thinking mode, ignored otherwise).
# - Groq answers with "reasoning" and its SDK's assistant message takes
#   "reasoning".
# - Cerebras answers with "reasoning", refuses "reasoning_content" in a
#   request, and wants earlier reasoning in the assistant's content.
# The conversation table runs them; the other family tables do not, their
# rows being those of the OpenAI family.
REGISTRY_FAMILIES = {f.name: f for f in (
    RegistryFamily("deepseek", "deepseek-reasoner", "reasoning_content", "reasoning_content"),
    RegistryFamily("groq", "qwen/qwen3-32b", "reasoning", "reasoning"),
    RegistryFamily("cerebras", "zai-glm-4.7", "reasoning", None))}


class AzureFamily(OpenAIFamily):
    name = "azure"

    def model(self, server):
        return drelvo.azure(KEY, "", "my-deployment", None, server.base_url)


class XaiFamily(OpenAIFamily):
    name = "xai"
    stand_in = xai.XaiStandIn

    def model(self, server):
        return drelvo.xai(KEY, "grok-4", base_url=server.base_url)


class MistralFamily(Family):
    name = "mistral"
    stand_in = mis.MistralStandIn
    signed_reasoning = True

    def model(self, server):
        return drelvo.mistral(KEY, "magistral-medium-latest", base_url=server.base_url)

    def reply(self, answer, stream):
        finish = "tool_calls" if answer.calls else "stop"
        calls = _chat_calls(answer)
        if stream:
            events = [mis.chunk({"role": "assistant", "content": ""})]
            if answer.reasoning:
                events.append(mis.chunk({"content": [mis.thinking(answer.reasoning[0])]}))
                events.append(mis.chunk({"content": [mis.thinking("", answer.reasoning[1])]}))
            if answer.text:
                events += [mis.chunk({"content": answer.text[:3]}), mis.chunk({"content": answer.text[3:]})]
            if calls:
                events.append(mis.chunk({"tool_calls": [dict(c, index=k) for k, c in enumerate(calls)]}))
            events.append(mis.chunk({"content": ""}, finish, usage=mis.USAGE))
            return mis.Reply(events=events)
        content = []
        if answer.reasoning:
            content.append(mis.thinking(*answer.reasoning))
        if answer.text:
            content.append(mis.text_block(answer.text))
        return mis.Reply(body=mis.completion("magistral-medium-latest", content, finish, calls or None))


# ---------------------------------------------------------------------------
# Anthropic


class AnthropicFamily(Family):
    name = "anthropic"
    stand_in = ant.AnthropicStandIn
    signed_reasoning = True
    server_tools = ("web_search", "code_execution", "mcp")
    tool_error_marker = ("is_error", True)

    def model(self, server):
        return drelvo.anthropic(KEY, "claude-sonnet-4-5", base_url=server.base_url)

    def check(self, request):
        import sdk_requests
        sdk_requests.check_request(self.name, request.body, beta="anthropic-beta" in request.headers)

    def server_tool_options(self, server):
        return {
            "web_search": {"tools": [{"type": "provider", "id": "anthropic.web_search_20250305", "name": "web_search",
                                      "args": {"maxUses": 2}}]},
            "code_execution": {"tools": [{"type": "provider", "id": "anthropic.code_execution_20250522",
                                          "name": "code_execution", "args": {}}]},
            "mcp": {"provider_options": {"anthropic": {"mcpServers": [
                {"type": "url", "name": "weather-server", "url": "https://mcp.example/weather"}]}}},
        }[server]

    @staticmethod
    def blocks(answer):
        """The content blocks, each as (block as it starts, its input JSON when streamed in pieces)."""
        out = []
        if answer.reasoning:
            out.append(({"type": "thinking", "thinking": answer.reasoning[0], "signature": answer.reasoning[1]}, None))
        if answer.server == "web_search":
            out.append(({"type": "server_tool_use", "id": "srvtoolu_1", "name": "web_search", "input": SEARCH_INPUT},
                        SEARCH_INPUT))
            out.append(({"type": "web_search_tool_result", "tool_use_id": "srvtoolu_1", "content": [
                {"type": "web_search_result", "url": "https://weather.example/paris", "title": "Paris weather",
                 "encrypted_content": "enc-1", "page_age": "1 day"}]}, None))
        elif answer.server == "code_execution":
            out.append(({"type": "server_tool_use", "id": "srvtoolu_2", "name": "code_execution", "input": CODE_INPUT},
                        CODE_INPUT))
            out.append(({"type": "code_execution_tool_result", "tool_use_id": "srvtoolu_2", "content": {
                "type": "code_execution_result", "stdout": "42\n", "stderr": "", "return_code": 0, "content": []}},
                        None))
        elif answer.server == "mcp":
            out.append(({"type": "mcp_tool_use", "id": "mcptoolu_1", "name": "forecast", "server_name": "weather-server",
                         "input": MCP_INPUT}, MCP_INPUT))
            out.append(({"type": "mcp_tool_result", "tool_use_id": "mcptoolu_1", "is_error": False,
                         "content": [{"type": "text", "text": "sunny"}]}, None))
        if answer.text:
            out.append(({"type": "text", "text": answer.text}, None))
        for i, n, a in answer.calls:
            out.append(({"type": "tool_use", "id": i, "name": n, "input": a}, a))
        return out

    def reply(self, answer, stream):
        stop = "tool_use" if answer.calls else "end_turn"
        blocks = self.blocks(answer)
        if not stream:
            body = ant.message("", stop_reason=stop)
            body["content"] = [b for b, _ in blocks]
            return ant.Reply(body=body)
        events = [ant.message_start()]
        for index, (block, streamed_input) in enumerate(blocks):
            kind = block["type"]
            if kind == "text":
                events += [ant.block_start(index, {"type": "text", "text": ""}),
                           ant.delta(index, {"type": "text_delta", "text": block["text"][:3]}),
                           ant.delta(index, {"type": "text_delta", "text": block["text"][3:]})]
            elif kind == "thinking":
                events += [ant.block_start(index, {"type": "thinking", "thinking": "", "signature": ""}),
                           ant.delta(index, {"type": "thinking_delta", "thinking": block["thinking"]}),
                           ant.delta(index, {"type": "signature_delta", "signature": block["signature"]})]
            elif streamed_input is not None:
                # Inputs arrive as JSON pieces after a start with an empty input.
                # A call without arguments gets no piece but the empty one.
                text = json.dumps(streamed_input) if streamed_input else ""
                events += [ant.block_start(index, dict(block, input={})),
                           ant.delta(index, {"type": "input_json_delta", "partial_json": ""})]
                events += [ant.delta(index, {"type": "input_json_delta", "partial_json": piece})
                           for piece in (text[:6], text[6:]) if piece]
            else:
                events.append(ant.block_start(index, block))
            events.append(ant.block_stop(index))
        events += [ant.message_delta(stop), ant.MESSAGE_STOP]
        return ant.Reply(events=events)


class AnthropicAwsFamily(AnthropicFamily):
    name = "anthropic_aws"
    # MCP servers need a beta name, and this variant sends none.
    server_tools = ("web_search", "code_execution")

    def model(self, server):
        return drelvo.anthropic_aws(KEY, "us-east-1", "claude-sonnet-4-5", base_url=server.base_url)


# ---------------------------------------------------------------------------
# Gemini and Vertex AI


class GoogleFamily(Family):
    name = "google"
    stand_in = goo.GoogleStandIn
    signed_reasoning = True
    server_tools = ("code_execution", "url_context")

    def model(self, server):
        return drelvo.google(KEY, "gemini-2.5-flash", base_url=server.base_url + "/v1beta/")

    def server_tool_options(self, server):
        return {"tools": [{"type": "provider", "id": f"google.{server}", "name": server, "args": {}}]}

    def check(self, request):
        super().check(request)
        # The service's own rule: the responses to one model turn's function
        # calls come together, in the next turn.
        contents = request.body["contents"]
        for i, content in enumerate(contents):
            calls = [p["functionCall"].get("id") for p in content["parts"] if "functionCall" in p]
            if not calls or i + 1 == len(contents):
                continue
            answered = [p["functionResponse"].get("id") for p in contents[i + 1]["parts"] if "functionResponse" in p]
            assert answered == calls, f"function calls {calls} answered in the next turn by {answered}"

    @staticmethod
    def parts(answer):
        parts = []
        if answer.reasoning:
            parts.append({"text": answer.reasoning[0], "thought": True, "thoughtSignature": answer.reasoning[1]})
        if answer.server == "code_execution":
            parts.append({"executableCode": {"language": "PYTHON", "code": CODE_INPUT["code"]}})
            parts.append({"codeExecutionResult": {"outcome": "OUTCOME_OK", "output": "42\n"}})
        if answer.server == "url_context":
            parts.append({"toolCall": {"toolType": "URL_CONTEXT", "args": URL_INPUT, "id": "srv_1"}})
            parts.append({"toolResponse": {"toolType": "URL_CONTEXT", "response": {"status": "fetched"}, "id": "srv_1"}})
        if answer.text:
            parts.append({"text": answer.text})
        for i, n, a in answer.calls:
            parts.append({"functionCall": dict({"id": i} if i is not None else {}, name=n, args=a)})
        return parts

    def reply(self, answer, stream):
        parts = self.parts(answer)
        if not stream:
            return goo.Reply(body=goo.response(parts))
        chunks = [{"candidates": [goo.candidate([p], None)], "modelVersion": "gemini-stand-in-001",
                   "responseId": "resp-1"} for p in parts]
        chunks.append({"candidates": [goo.candidate([], "STOP")], "usageMetadata": goo.USAGE,
                       "modelVersion": "gemini-stand-in-001", "responseId": "resp-1"})
        return goo.Reply(events=chunks)


class VertexFamily(GoogleFamily):
    name = "vertex"

    def model(self, server):
        base = server.base_url + "/v1beta1/projects/my-proj/locations/us-central1/publishers/google"
        return drelvo.vertex(KEY, "my-proj", "us-central1", "gemini-2.5-flash", base_url=base)


# ---------------------------------------------------------------------------
# Bedrock


class BedrockFamily(Family):
    name = "bedrock"
    stand_in = brk.BedrockStandIn
    secret = brk.SECRET_KEY
    signed_reasoning = True
    tool_error_marker = ("status", "error")

    def model(self, server):
        return drelvo.bedrock(brk.ACCESS_KEY, brk.SECRET_KEY, "us-east-1", BEDROCK_MODEL, base_url=server.base_url)

    def check(self, request):
        super().check(request)
        # The service's own rules, beyond the shapes botocore checks.
        import re
        blocks = [b for m in request.body["messages"] for b in m["content"]]
        if any("toolUse" in b or "toolResult" in b for b in blocks):
            assert "toolConfig" in request.body, "toolUse or toolResult blocks without a toolConfig"
        for b in blocks:
            if "document" in b:
                name = b["document"]["name"]
                assert re.fullmatch(r"[A-Za-z0-9()\[\]-]+( [A-Za-z0-9()\[\]-]+)*", name), f"document name {name!r}"

    def reply(self, answer, stream):
        stop = "tool_use" if answer.calls else "end_turn"
        usage = {"inputTokens": 7, "outputTokens": 3, "totalTokens": 10}
        if not stream:
            content = []
            if answer.reasoning:
                content.append({"reasoningContent": {"reasoningText": {"text": answer.reasoning[0],
                                                                       "signature": answer.reasoning[1]}}})
            if answer.text:
                content.append({"text": answer.text})
            content += [{"toolUse": {"toolUseId": i, "name": n, "input": a}} for i, n, a in answer.calls]
            return brk.Reply(body={"output": {"message": {"role": "assistant", "content": content}},
                                   "stopReason": stop, "usage": usage, "metrics": {"latencyMs": 1}})
        frames = [brk.event("messageStart", {"role": "assistant"})]
        index = 0

        def delta(body):
            return brk.event("contentBlockDelta", {"contentBlockIndex": index, "delta": body})

        if answer.reasoning:
            frames += [delta({"reasoningContent": {"text": answer.reasoning[0]}}),
                       delta({"reasoningContent": {"signature": answer.reasoning[1]}}),
                       brk.event("contentBlockStop", {"contentBlockIndex": index})]
            index += 1
        if answer.text:
            frames += [delta({"text": answer.text}), brk.event("contentBlockStop", {"contentBlockIndex": index})]
            index += 1
        for i, n, a in answer.calls:
            # A call without arguments gets no delta.
            frames += [brk.event("contentBlockStart", {"contentBlockIndex": index,
                                                       "start": {"toolUse": {"toolUseId": i, "name": n}}})]
            frames += [delta({"toolUse": {"input": json.dumps(a)}})] if a else []
            frames.append(brk.event("contentBlockStop", {"contentBlockIndex": index}))
            index += 1
        frames += [brk.event("messageStop", {"stopReason": stop}),
                   brk.event("metadata", {"usage": usage, "metrics": {"latencyMs": 1}})]
        return brk.Reply(frames=frames)


# ---------------------------------------------------------------------------
# Cohere


class CohereFamily(Family):
    name = "cohere"
    stand_in = coh.CohereStandIn

    def model(self, server):
        return drelvo.cohere(KEY, "command-a-reasoning", server.base_url)

    def reply(self, answer, stream):
        finish = "TOOL_CALL" if answer.calls else "COMPLETE"
        calls = _chat_calls(answer)
        if not stream:
            content = []
            if answer.reasoning:
                content.append({"type": "thinking", "thinking": answer.reasoning[0]})
            if answer.text:
                content.append({"type": "text", "text": answer.text})
            return coh.Reply(body=coh.response(content, finish, calls or None))
        events = [coh.message_start()]
        index = 0
        if answer.reasoning:
            events += [coh.content_start(index, "thinking"), coh.content_delta(index, answer.reasoning[0], "thinking"),
                       coh.content_end(index)]
            index += 1
        if answer.text:
            events += [coh.content_start(index), coh.content_delta(index, answer.text[:3]),
                       coh.content_delta(index, answer.text[3:]), coh.content_end(index)]
            index += 1
        for k, (i, n, a) in enumerate(answer.calls):
            text = arguments_text(a)
            events += [coh.tool_call_start(k, i, n, text[:5]), coh.tool_call_delta(k, text[5:]), coh.tool_call_end(k)]
        events.append(coh.message_end(finish))
        return coh.Reply(events=events)


FAMILIES = {f.name: f for f in (OpenAIFamily(), AzureFamily(), AnthropicFamily(), AnthropicAwsFamily(),
                                GoogleFamily(), VertexFamily(), BedrockFamily(), CohereFamily(), MistralFamily(),
                                XaiFamily())}


# ---------------------------------------------------------------------------
# Conversations the tables run


class RowTable(dict):
    """Conversation rows by name, each a function of a Run and which families
    it applies to; `@table.row(name, applies)` adds one."""

    def row(self, name, applies=lambda family: True):
        def register(fn):
            self[name] = (fn, applies)
            return fn
        return register


def user(text):
    return {"role": "user", "content": text}


def tool_message(*results):
    return {"role": "tool", "content": [dict({"type": "tool_result", "tool_call_id": i, "tool_name": "weather",
                                              "result": r}, **extra) for i, r, extra in results]}


def generate(model, messages, options=None, stream=False):
    call = model.consume_stream_text if stream else model.generate_text
    return json.loads(call(json.dumps(messages), json.dumps(options or {})))


class Run:
    """One row's run: the family, its stand-in and model."""

    def __init__(self, family, server):
        self.family = family
        self.server = server
        self.model = family.model(server)

    def answer(self, answer, messages, options=None, stream=False):
        return self.send(self.family.reply(answer, stream), messages, options, stream)

    def send(self, reply, messages, options=None, stream=False):
        """The result of a reply written in the service's own form."""
        self.server.queue(reply)
        return generate(self.model, messages, options, stream)

    def last_body(self):
        return self.family.received(self.server)[-1].body

    def last_text(self):
        return json.dumps(self.last_body())


def png_base64():
    return base64.b64encode(b"\x89PNG\r\n\x1a\n" + b"\0" * 24).decode()


def pdf_base64():
    return base64.b64encode(b"%PDF-1.4\n%stand-in\n").decode()
