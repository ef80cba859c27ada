#include "core/model/usage.hpp"

#include <charconv>
#include <cstring>

#include "core/json/json_value_writer.hpp"
#include "core/model/saturating.hpp"

namespace drelvo::core {

namespace {

template <class W>
void write_token_usage(W& w, const TokenUsage& u) {
  w.begin_object();
  w.member("total"_key, u.total, IfAbsent::Null);
  w.member("no_cache"_key, u.no_cache, IfAbsent::Omit);
  w.member("cache_read"_key, u.cache_read, IfAbsent::Omit);
  w.member("cache_write"_key, u.cache_write, IfAbsent::Omit);
  w.member("text"_key, u.text, IfAbsent::Omit);
  w.member("reasoning"_key, u.reasoning, IfAbsent::Omit);
  w.end_object();
}

template <class W>
void write_usage(W& w, const Usage& u) {
  w.begin_object();
  w.member("input_tokens"_key, u.input_tokens);
  w.member("output_tokens"_key, u.output_tokens);
  if (u.raw) w.member("raw"_key, u.raw);
  w.end_object();
}

}  // namespace

std::optional<std::uint32_t> add_token_counts(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
  if (!a && !b) return std::nullopt;
  return saturating_add(a.value_or(0), b.value_or(0));
}

TokenUsage add_token_usage(const TokenUsage& a, const TokenUsage& b) {
  return {add_token_counts(a.total, b.total),           add_token_counts(a.no_cache, b.no_cache),
          add_token_counts(a.cache_read, b.cache_read), add_token_counts(a.cache_write, b.cache_write),
          add_token_counts(a.text, b.text),             add_token_counts(a.reasoning, b.reasoning)};
}

Usage add_usage(const Usage& a, const Usage& b) {
  return {add_token_usage(a.input_tokens, b.input_tokens), add_token_usage(a.output_tokens, b.output_tokens), {}};
}

namespace {

// Room for the longest token usage object: six counters of ten digits.
constexpr std::size_t kTokenUsageRoom = 192;

// Lays out the token usage object at `d`, giving the end.
char* put_token_usage(char* d, const TokenUsage& u) {
  struct Counter {
    JsonKey key;
    const std::optional<std::uint32_t>& value;
  };
  const Counter counters[] = {{"no_cache"_key, u.no_cache}, {"cache_read"_key, u.cache_read},
                              {"cache_write"_key, u.cache_write}, {"text"_key, u.text},
                              {"reasoning"_key, u.reasoning}};
  const auto put = [&d](std::string_view s) {
    std::memcpy(d, s.data(), s.size());
    d += s.size();
  };
  put(R"({"total":)");
  if (u.total) {
    d = std::to_chars(d, d + 10, *u.total).ptr;
  } else {
    put("null");
  }
  for (const Counter& c : counters) {
    if (!c.value) continue;
    put(c.key.with_comma());
    d = std::to_chars(d, d + 10, *c.value).ptr;
  }
  *d++ = '}';
  return d;
}

}  // namespace

// The counters laid out in a buffer and appended at once: the usage object
// is written in every result.
void write_json(JsonWriter& w, const TokenUsage& u) {
  char buf[kTokenUsageRoom];
  w.raw({buf, static_cast<std::size_t>(put_token_usage(buf, u) - buf)});
}
void write_json(JsonValueWriter& w, const TokenUsage& u) { write_token_usage(w, u); }
void write_json(JsonWriter& w, const Usage& u) {
  constexpr std::string_view kInput = R"({"input_tokens":)";
  constexpr std::string_view kOutput = R"(,"output_tokens":)";
  constexpr std::string_view kRaw = R"(,"raw":)";
  char buf[kInput.size() + kOutput.size() + kRaw.size() + 2 * kTokenUsageRoom];
  char* d = buf;
  const auto put = [&d](std::string_view s) {
    std::memcpy(d, s.data(), s.size());
    d += s.size();
  };
  put(kInput);
  d = put_token_usage(d, u.input_tokens);
  put(kOutput);
  d = put_token_usage(d, u.output_tokens);
  if (!u.raw) {
    *d++ = '}';
    w.raw({buf, static_cast<std::size_t>(d - buf)});
    return;
  }
  put(kRaw);
  w.opening({buf, static_cast<std::size_t>(d - buf)});
  w.raw(u.raw.text());
  w.closing("}");
}
void write_json(JsonValueWriter& w, const Usage& u) { write_usage(w, u); }
void serialize_usage(const Usage& u, JsonWriter& w) { write_json(w, u); }
void serialize_token_usage(const TokenUsage& u, JsonWriter& w) { write_json(w, u); }

Json usage_to_value(const Usage& u) {
  JsonValueWriter w;
  write_usage(w, u);
  return w.take();
}

Json token_usage_to_value(const TokenUsage& u) {
  JsonValueWriter w;
  write_token_usage(w, u);
  return w.take();
}

}  // namespace drelvo::core
