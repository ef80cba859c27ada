// The options document of `EmbeddingModel.embed`, and the plain list of
// texts that its `values_json` argument holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

class JsonReader;

struct EmbeddingCallOptions {
  std::vector<std::string> values;
  std::optional<StringMap<Json>> provider_options;
  std::optional<StringMap<std::string>> headers;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

void read_json(JsonReader& r, EmbeddingCallOptions& out);
EmbeddingCallOptions parse_embedding_call_options(std::string_view text);

}  // namespace drelvo::core
