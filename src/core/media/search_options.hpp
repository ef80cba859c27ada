// The options document of `SearchModel.search`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

// A forward declaration is enough because read_json takes the reader by reference.
class JsonReader;

struct SearchCallOptions {
  std::string query;
  // Unset differs from zero: an empty optional means the caller gave no limit.
  std::optional<std::uint32_t> max_results;
  // Has three states, so an explicit false can be told from no choice.
  std::optional<bool> include_raw_content;
  std::optional<std::string> time_range;
  // An absent list and an empty one are different values here.
  std::optional<std::vector<std::string>> include_domains;
  std::optional<std::vector<std::string>> exclude_domains;
  std::optional<StringMap<Json>> provider_options;
  std::optional<StringMap<std::string>> headers;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

void read_json(JsonReader& r, SearchCallOptions& out);
SearchCallOptions parse_search_call_options(std::string_view text);

}  // namespace drelvo::core
