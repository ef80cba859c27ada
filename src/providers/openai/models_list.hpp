// The body of a service's "GET {base}/models" answer, read into the runtime
// model list that a provider handle reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/catalogue/catalogue.hpp"

namespace drelvo::providers::openai {

struct ModelEntry {
  std::string id;
  std::optional<std::string> owned_by;
  std::optional<std::uint64_t> created;
};

struct ModelsListResponse {
  std::vector<ModelEntry> data;
};

// The models of the body, in its order. Throws CoreError: JSON parse for
// malformed text, invalid response data for a document of the wrong shape.
std::vector<catalogue::RuntimeModel> read_models_list(std::string_view body);

}  // namespace drelvo::providers::openai
