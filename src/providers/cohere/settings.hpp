// The settings of the Cohere v2 service, and the value its chat, embedding
// and reranking models are made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transport/retry_policy.hpp"

namespace drelvo::providers::cohere {

inline constexpr std::string_view kCohereBaseUrl = "https://api.cohere.com/v2";

struct CohereSettings {
  std::string api_key;
  std::string base_url{kCohereBaseUrl};
  std::optional<std::string> api_key_source;
  transport::RetryPolicy retry;
};

CohereSettings cohere_settings_new(std::string api_key);
// Stores `base_url` less one trailing "/".
CohereSettings cohere_settings_with_base_url(CohereSettings settings, std::string_view base_url);

struct CohereModelValue {
  std::string model_id;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> api_key_source;
  transport::RetryPolicy retry;
};

CohereModelValue cohere_model_new(const CohereSettings& settings, std::string model_id);

}  // namespace drelvo::providers::cohere
