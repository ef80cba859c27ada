// The settings of the Cohere v2 service, and the value its chat, embedding
// and reranking models are made from: the shared endpoint record (the key
// goes out as a bearer token).
#pragma once

#include <string>
#include <string_view>

#include "providers/common/endpoint.hpp"

namespace drelvo::providers::cohere {

inline constexpr std::string_view kCohereBaseUrl = "https://api.cohere.com/v2";

// The chat service keeps its error message at the top level and no code.
inline constexpr std::string_view kChatErrorMessagePath[] = {"message"};
inline constexpr transport::ErrorBodyPaths kCohereChatErrorPaths{kChatErrorMessagePath, {}};

struct CohereSettings : common::Endpoint {
  CohereSettings() : common::Endpoint(common::endpoint_at(kCohereBaseUrl, kCohereChatErrorPaths)) {}
};

CohereSettings cohere_settings_new(std::string api_key);
// Stores `base_url` less one trailing "/".
CohereSettings cohere_settings_with_base_url(CohereSettings settings, std::string_view base_url);

struct CohereModelSettings : common::Endpoint {
  std::string model_id;
};

CohereModelSettings cohere_model_new(const CohereSettings& settings, std::string model_id);

}  // namespace drelvo::providers::cohere
