// Chat completions and chunks covering every optional member, each with the
// exact text its writer must produce. The C++ tests check the texts; the
// `openai_samples` tool prints the objects so that the Python tests can
// check that the official `openai` models accept them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/results/chat_completion.hpp"
#include "core/results/chat_completion_chunk.hpp"

namespace drelvo::core::samples {

struct CompletionSample {
  ChatCompletion value;
  const char* text;
};

struct ChunkSample {
  ChatCompletionChunk value;
  const char* text;
};

inline std::vector<CompletionSample> completion_samples() {
  std::vector<CompletionSample> out;

  ChatCompletion plain{"chatcmpl-1", "chat.completion", 1700000000, "gpt-x", {}, ChatCompletionUsage{3, 2, 5}};
  plain.choices.push_back({0, {"assistant", "Hello", std::nullopt, std::nullopt, std::nullopt}, "stop", std::nullopt});
  out.push_back({plain,
                 R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"gpt-x",)"
                 R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}],)"
                 R"("usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})"});

  ChatCompletion tools{"chatcmpl-2", "chat.completion", 0, "gpt-x", {}, ChatCompletionUsage{10, 4, 14}};
  tools.usage->prompt_tokens_details = ChatCompletionPromptTokensDetails{8, std::nullopt};
  tools.usage->completion_tokens_details = ChatCompletionCompletionTokensDetails{};
  tools.choices.push_back({0,
                           {"assistant", std::nullopt, "thinking",
                            std::vector<ChatCompletionToolCall>{{"call_1", "function", {"lookup", R"({"q":"a"})"}}},
                            std::nullopt},
                           "tool_calls",
                           std::nullopt});
  out.push_back({tools,
                 R"({"id":"chatcmpl-2","object":"chat.completion","created":0,"model":"gpt-x","choices":[{"index":0,)"
                 R"("message":{"role":"assistant","content":null,"reasoning_content":"thinking","tool_calls":[{"id":"call_1",)"
                 R"("type":"function","function":{"name":"lookup","arguments":"{\"q\":\"a\"}"}}]},"finish_reason":"tool_calls"}],)"
                 R"("usage":{"prompt_tokens":10,"completion_tokens":4,"total_tokens":14,)"
                 R"("prompt_tokens_details":{"cached_tokens":8},"completion_tokens_details":{}}})"});

  ChatCompletion full{"chatcmpl-3", "chat.completion", UINT64_MAX, "gpt-x", {}, ChatCompletionUsage{4294967295u, 4294967295u, 4294967295u}};
  full.usage->prompt_tokens_details = ChatCompletionPromptTokensDetails{1, 2};
  full.usage->completion_tokens_details = ChatCompletionCompletionTokensDetails{3};
  full.system_fingerprint = "fp_1";
  full.choices.push_back(
      {0,
       {"assistant", "See", std::nullopt, std::vector<ChatCompletionToolCall>{},
        std::vector<Json>{Json::parse(
            R"({"type":"url_citation","url_citation":{"end_index":3,"start_index":0,"title":"T","url":"https://e.x"}})")}},
       "length",
       Json::parse(R"({"content":null,"refusal":null})")});
  out.push_back({full,
                 R"({"id":"chatcmpl-3","object":"chat.completion","created":18446744073709551615,"model":"gpt-x",)"
                 R"("choices":[{"index":0,"message":{"role":"assistant","content":"See","tool_calls":[],"annotations":[)"
                 R"({"type":"url_citation","url_citation":{"end_index":3,"start_index":0,"title":"T","url":"https://e.x"}}]},)"
                 R"("finish_reason":"length","logprobs":{"content":null,"refusal":null}}],)"
                 R"("usage":{"prompt_tokens":4294967295,"completion_tokens":4294967295,"total_tokens":4294967295,)"
                 R"("prompt_tokens_details":{"cached_tokens":1,"cache_write_tokens":2},)"
                 R"("completion_tokens_details":{"reasoning_tokens":3}},"system_fingerprint":"fp_1"})"});

  ChatCompletion refused{"chatcmpl-5", "chat.completion", 1, "m", {}, ChatCompletionUsage{}};
  ChatCompletionMessage refusal{"assistant", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  refusal.refusal = "I can't help with that.";
  refused.choices.push_back({0, refusal, "stop", std::nullopt});
  out.push_back({refused,
                 R"({"id":"chatcmpl-5","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,)"
                 R"("message":{"role":"assistant","content":null,"refusal":"I can't help with that."},"finish_reason":"stop"}],)"
                 R"("usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"});

  out.push_back({ChatCompletion{"chatcmpl-4", "chat.completion", 1, "m", {}, {}},
                 R"({"id":"chatcmpl-4","object":"chat.completion","created":1,"model":"m","choices":[],"usage":null})"});
  return out;
}

inline std::vector<ChunkSample> chunk_samples() {
  std::vector<ChunkSample> out;
  auto chunk = [] { return ChatCompletionChunk{"chatcmpl-9", "chat.completion.chunk", 1700000000, "gpt-x", {}, {}}; };

  ChatCompletionChunk first = chunk();
  first.choices.push_back({0, {"assistant", "", std::nullopt, std::nullopt}, std::nullopt, std::nullopt});
  out.push_back({first,
                 R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1700000000,"model":"gpt-x",)"
                 R"("choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})"});

  ChatCompletionChunk last = chunk();
  last.choices.push_back({0, {}, "stop", std::nullopt});
  out.push_back({last,
                 R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1700000000,"model":"gpt-x",)"
                 R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"});

  ChatCompletionChunk refusal = chunk();
  ChatCompletionChunkDelta refusing;
  refusing.refusal = "I can't";
  refusal.choices.push_back({0, refusing, std::nullopt, std::nullopt});
  out.push_back({refusal,
                 R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1700000000,"model":"gpt-x",)"
                 R"("choices":[{"index":0,"delta":{"refusal":"I can't"},"finish_reason":null}]})"});

  ChatCompletionChunk usage = chunk();
  usage.usage = ChatCompletionUsage{5, 7, 12, std::nullopt, std::nullopt};
  out.push_back({usage,
                 R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1700000000,"model":"gpt-x",)"
                 R"("choices":[],"usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})"});

  ChatCompletionChunk tools = chunk();
  ChatCompletionChunkDelta fragments;
  fragments.tool_calls = std::vector<ChatCompletionChunkToolCall>{
      {0, "call_1", "function", {"lookup", ""}},
      {0, std::nullopt, std::nullopt, {std::nullopt, R"({"q":)"}},
      {1, std::nullopt, std::nullopt, {}},
  };
  tools.choices.push_back({0, fragments, std::nullopt, std::nullopt});
  out.push_back({tools,
                 R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1700000000,"model":"gpt-x",)"
                 R"("choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function",)"
                 R"("function":{"name":"lookup","arguments":""}},{"index":0,"function":{"arguments":"{\"q\":"}},)"
                 R"({"index":1,"function":{}}]},"finish_reason":null}]})"});

  ChatCompletionChunk reasoning{"chatcmpl-9", "chat.completion.chunk", UINT64_MAX, "gpt-x", {}, {}};
  ChatCompletionChunkDelta thinking;
  thinking.reasoning_content = "hmm";
  thinking.tool_calls = std::vector<ChatCompletionChunkToolCall>{};
  reasoning.choices.push_back({4294967295u, thinking, "content_filter", Json::parse(R"({"content":[]})")});
  reasoning.usage = ChatCompletionUsage{1, 2, 3, ChatCompletionPromptTokensDetails{0, 0},
                                        ChatCompletionCompletionTokensDetails{0}};
  out.push_back({reasoning,
                 R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":18446744073709551615,"model":"gpt-x",)"
                 R"("choices":[{"index":4294967295,"delta":{"reasoning_content":"hmm","tool_calls":[]},)"
                 R"("finish_reason":"content_filter","logprobs":{"content":[]}}],"usage":{"prompt_tokens":1,)"
                 R"("completion_tokens":2,"total_tokens":3,"prompt_tokens_details":{"cached_tokens":0,"cache_write_tokens":0},)"
                 R"("completion_tokens_details":{"reasoning_tokens":0}}})"});
  return out;
}

}  // namespace drelvo::core::samples
