// The Tavily search model: one "/search" request per call, the service's
// result list and answer returned as sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/media/media_models.hpp"
#include "providers/common/endpoint.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::tavily {

inline constexpr std::string_view kTavilyBaseUrl = "https://api.tavily.com";

// Tavily keeps its message at "detail"."error" and sends no code.
inline constexpr std::string_view kDetailErrorPath[] = {"detail", "error"};
inline constexpr transport::ErrorBodyPaths kTavilyErrorPaths{kDetailErrorPath, {}};

struct TavilySettings : common::Endpoint {
  TavilySettings() : common::Endpoint(common::endpoint_at(kTavilyBaseUrl, kTavilyErrorPaths)) {}
};

TavilySettings tavily_settings_new(std::string api_key);
// Stores `base_url` less one trailing "/".
TavilySettings tavily_settings_with_base_url(TavilySettings settings, std::string_view base_url);

struct TavilyResult {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> content;
  std::optional<std::string> raw_content;
  std::optional<double> score;
};

struct TavilyResponse {
  std::vector<TavilyResult> results;
  std::optional<std::string> answer;
};

// Reads the answer text; throws the reader's error (with its position) as
// a CoreError.
TavilyResponse read_tavily_response(std::string_view body);

// The result of an answer: its entries and answer text, and the answer as
// a JSON value (null when it cannot be held as one); throws CoreError.
core::SearchResult tavily_search_result(std::string_view body, transport::HeaderMap headers);

core::Json tavily_search_body(const core::SearchCallOptions& options);

core::SearchModelPtr new_tavily_search_model(TavilySettings settings);

}  // namespace drelvo::providers::tavily
