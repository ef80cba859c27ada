// Token usage of a call: input and output counters with the service's own
// usage object. Written only (text and value alike), never read back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/json/json_fwd.hpp"
#include "core/json/shared_json.hpp"

namespace drelvo::core {

class JsonWriter;
class JsonValueWriter;

// Input uses total, no_cache, cache_read, cache_write; output uses total,
// text, reasoning. Absent means the service did not report it.
struct TokenUsage {
  std::optional<std::uint32_t> total;
  std::optional<std::uint32_t> no_cache;
  std::optional<std::uint32_t> cache_read;
  std::optional<std::uint32_t> cache_write;
  std::optional<std::uint32_t> text;
  std::optional<std::uint32_t> reasoning;
};

struct Usage {
  TokenUsage input_tokens;
  TokenUsage output_tokens;
  // Shared, never changed: the copies a result keeps cost no allocation.
  SharedJson raw;
};

// Sums counter by counter: absent plus absent stays absent, an absent
// counter counts as zero beside a present one, and sums hold at the u32
// maximum. The raw usage of the sum is absent.
std::optional<std::uint32_t> add_token_counts(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b);
TokenUsage add_token_usage(const TokenUsage& a, const TokenUsage& b);
Usage add_usage(const Usage& a, const Usage& b);

// "total" always (null when absent), the other counters only when present.
void write_json(JsonWriter& w, const TokenUsage& u);
void write_json(JsonValueWriter& w, const TokenUsage& u);
// "input_tokens", "output_tokens", then "raw" only when present.
void write_json(JsonWriter& w, const Usage& u);
void write_json(JsonValueWriter& w, const Usage& u);
void serialize_usage(const Usage& u, JsonWriter& w);
void serialize_token_usage(const TokenUsage& u, JsonWriter& w);
Json usage_to_value(const Usage& u);
Json token_usage_to_value(const TokenUsage& u);

}  // namespace drelvo::core
