// The Cohere v2 chat language model: builds its requests with the request
// conversion, sends them to "{base_url}/chat" through the shared service
// call, and reads answers with the wire records and the stream reader.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/string_map.hpp"
#include "core/model/language_model.hpp"
#include "core/model/output_content.hpp"
#include "providers/cohere/chat_wire.hpp"
#include "providers/cohere/settings.hpp"

namespace drelvo::providers::cohere {

class CohereChatModel final : public core::LanguageModelV4 {
 public:
  explicit CohereChatModel(CohereModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return "cohere"; }
  std::string_view model_id() const override { return settings_.model_id; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

 private:
  CohereModelSettings settings_;
};

// Throws CoreError InvalidArgument when the base URL is no http(s) URL.
std::shared_ptr<core::LanguageModelV4> cohere_chat_model(CohereModelSettings settings);
// The same, from the service settings: `cohere_model_new`, then the above.
std::shared_ptr<core::LanguageModelV4> cohere_chat_model(const CohereSettings& settings, std::string model_id);

// "Authorization: Bearer {key}", then the call's headers over it.
core::StringMap<std::string> cohere_request_headers(const CohereModelSettings& settings,
                                                    const core::CallOptions& options);

// The answer's content in the order the result keeps: text and thinking
// items, then one source per citation, then the tool calls.
std::vector<core::OutputContent> cohere_response_content(MessageResponse message);

// The source of the citation at `position` among the answer's citations.
core::OutputContent::Source cohere_citation_source(const core::Json& citation, std::size_t position);

// A blocking answer's tool-call input: "null" gives {}, text that is no
// JSON gives itself as a string.
core::Json cohere_tool_call_input(const std::string& arguments);

}  // namespace drelvo::providers::cohere
