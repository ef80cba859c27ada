// The documents of `RerankingModel.rerank`: the documents to rank (plain
// texts or JSON values, from `docs_json`) and the call options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

class JsonReader;

struct RerankingDocuments {
  struct Text {
    std::vector<std::string> values;
  };
  struct Object {
    std::vector<Json> values;  // each kept as given
  };
  std::variant<Text, Object> value;
};

struct RerankingCallOptions {
  RerankingDocuments documents;
  std::string query;
  std::optional<std::uint32_t> top_n;
  std::optional<StringMap<Json>> provider_options;
  std::optional<StringMap<std::string>> headers;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

void read_json(JsonReader& r, RerankingDocuments& out);
void from_json_value(const Json& v, RerankingDocuments& out);
void read_json(JsonReader& r, RerankingCallOptions& out);
RerankingDocuments parse_reranking_documents(std::string_view text);
RerankingCallOptions parse_reranking_call_options(std::string_view text);

}  // namespace drelvo::core
