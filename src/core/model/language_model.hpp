// LanguageModelV4: the interface behind which every language model stands
// (provider models, composite models, replay and trace layers). Models are
// shared by `std::shared_ptr` and keep no per-call state, so any number of
// calls may run on one model at once. Failures are thrown as `CoreError`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/header_map.hpp"
#include "core/model/call_options.hpp"
#include "core/model/generate_result.hpp"
#include "core/model/part_stream.hpp"
#include "core/model/sent_body.hpp"
#include "core/recording/records.hpp"

namespace drelvo::core {

// The answer of `do_stream`: it owns everything the stream needs, so it may
// be moved to and consumed on another thread.
struct StreamResult {
  SentBody request_body;
  std::unique_ptr<PartStream> stream;
  std::optional<HeaderMap> response_headers;
};

class LanguageModelV4 {
 public:
  virtual ~LanguageModelV4() = default;

  // Every model implements version "v4" of the interface.
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;

  // The operations borrow `options`: the caller keeps it alive and unchanged
  // until they complete. Dropping an operation abandons the call.
  virtual boost::asio::awaitable<GenerateResult> do_generate(const CallOptions& options) const = 0;
  // Completes once the service's streamed response has begun.
  virtual boost::asio::awaitable<StreamResult> do_stream(const CallOptions& options) const = 0;

  virtual ProviderRecord describe() const = 0;
};

using LanguageModelPtr = std::shared_ptr<const LanguageModelV4>;

}  // namespace drelvo::core
