// The records a recorder keeps about a call: the provider that served it,
// its HTTP exchanges and its outcome.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

// The most of a body that an exchange keeps; a longer response is cut there
// (a stream's then ends with kTruncatedMark).
inline constexpr std::size_t kMaxRecordedBodyBytes = 1'048'576;
inline constexpr std::string_view kTruncatedMark = "\xE2\x80\xA6(truncated)";

// Name and value, in the order the headers were sent or received.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a model's `describe` gives and recordings keep.
struct ProviderRecord {
  std::string provider;
  std::string model_id;
  std::optional<std::string> base_url;
  std::string api_key_source = "unknown";
  std::optional<Json> profile;
  std::optional<Json> provider_options;

  bool operator==(const ProviderRecord&) const = default;
};

struct HttpRecord {
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // The credentials the request sent (see `add_credential`), handed to the
  // call's recording to be looked for everywhere in it; not written.
  std::vector<std::string> credentials;

  bool operator==(const HttpRecord&) const = default;
};

struct ResponseRecord {
  std::uint16_t status = 0;
  HeaderList headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> stream_chunks;
  std::optional<std::uint64_t> ttfb_ms;

  bool operator==(const ResponseRecord&) const = default;
};

struct TimingRecord {
  std::uint64_t latency_ms = 0;
  std::optional<std::uint64_t> ttfb_ms;

  bool operator==(const TimingRecord&) const = default;
};

struct HttpExchange {
  std::uint32_t attempt = 0;
  HttpRecord request;
  std::optional<ResponseRecord> response;
  TimingRecord timing;
  std::optional<std::string> error;
  bool finalized = true;

  bool operator==(const HttpExchange&) const = default;
};

enum class OutcomeStatus : std::uint8_t { Pending, Success, Error, Incomplete, Cancelled };

struct OutcomeRecord {
  OutcomeStatus status = OutcomeStatus::Pending;
  std::optional<std::string> finish_reason;
  std::optional<std::string> error;
  std::optional<Json> usage;

  bool operator==(const OutcomeRecord&) const = default;
};

}  // namespace drelvo::core
