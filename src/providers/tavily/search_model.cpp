#include "providers/tavily/search_model.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/media_exchange.hpp"

namespace drelvo::providers::tavily {

using core::Json;

namespace {

// Every member may be missing, also at the end of the array form.
constexpr core::FieldInfo kResultFields[] = {
    core::defaulted<&TavilyResult::title>("title"),
    core::defaulted<&TavilyResult::url>("url"),
    core::defaulted<&TavilyResult::content>("content"),
    core::defaulted<&TavilyResult::raw_content>("raw_content"),
    core::defaulted<&TavilyResult::score>("score"),
};
constexpr core::RecordInfo kResult{"struct TavilyResult", kResultFields};

}  // namespace

void read_json(core::JsonReader& r, TavilyResult& out) { core::read_record(r, &out, kResult); }
void from_json_value(const Json& v, TavilyResult& out) { core::record_from_value(v, &out, kResult); }

namespace {

constexpr core::FieldInfo kResponseFields[] = {
    core::defaulted<&TavilyResponse::results>("results"),
    core::defaulted<&TavilyResponse::answer>("answer"),
};
constexpr core::RecordInfo kResponse{"struct TavilyResponse", kResponseFields};

class TavilySearchModel final : public core::SearchModelV4 {
 public:
  explicit TavilySearchModel(TavilySettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return "tavily"; }
  std::string_view model_id() const override { return "tavily-search"; }

  boost::asio::awaitable<core::SearchResult> do_search(const core::SearchCallOptions& options) const override {
    // A call's own "Authorization" replaces the key's. The body goes as
    // "application/json" unless the call names a type.
    auto headers = common::media_headers("Authorization", "Bearer " + settings_.api_key, settings_.headers,
                                         options.headers);
    auto request = common::media_json_request(settings_.base_url + "/search", common::media_header_list(headers),
                                              tavily_search_body(options), options.cancel_signal);
    auto answer = co_await common::send_media_request(settings_, std::move(request), options.timeout,
                                                    common::MediaWork::Read);
    core::SearchResult result = tavily_search_result(answer.body, std::move(answer.headers));
    if (options.time_range) {
      result.warnings.push_back(core::Warning::Unsupported{"time_range", "Tavily search is sent without it"});
    }
    // The search takes no provider options.
    common::warn_unread_options(options.provider_options, "tavily", {}, result.warnings);
    co_return result;
  }

 private:
  TavilySettings settings_;
};

}  // namespace

TavilySettings tavily_settings_new(std::string api_key) {
  return common::settings_with_api_key<TavilySettings>(std::move(api_key));
}

TavilySettings tavily_settings_with_base_url(TavilySettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

void read_json(core::JsonReader& r, TavilyResponse& out) { core::read_record(r, &out, kResponse); }

TavilyResponse read_tavily_response(std::string_view body) {
  try {
    return core::read_document<TavilyResponse>(body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
}

core::SearchResult tavily_search_result(std::string_view body, transport::HeaderMap headers) {
  auto response = read_tavily_response(body);
  core::SearchResult result;
  result.results.reserve(response.results.size());
  for (auto& entry : response.results) {
    result.results.push_back({std::move(entry.title), std::move(entry.url), std::move(entry.content),
                              std::move(entry.raw_content), entry.score, std::nullopt});
  }
  result.answer = std::move(response.answer);
  // The record reader skips what it does not know to any depth; the value
  // reader limits the nesting, so an answer the first took may fail here.
  Json value;
  try {
    value = core::parse_json_value(body);
  } catch (const core::JsonReadError&) {
  }
  result.response = core::MediaResponse{std::move(headers), std::move(value)};
  return result;
}

Json tavily_search_body(const core::SearchCallOptions& options) {
  Json body = Json::object();
  body["query"] = options.query;
  body["include_answer"] = false;
  if (options.max_results) body["max_results"] = *options.max_results;
  if (options.include_domains) body["include_domains"] = *options.include_domains;
  if (options.exclude_domains) body["exclude_domains"] = *options.exclude_domains;
  // The service's name for it; "include_raw_contents" would be ignored.
  if (options.include_raw_content) body["include_raw_content"] = *options.include_raw_content;
  return body;
}

core::SearchModelPtr new_tavily_search_model(TavilySettings settings) {
  common::check_base_url(settings.base_url);
  return std::make_shared<const TavilySearchModel>(std::move(settings));
}

}  // namespace drelvo::providers::tavily
