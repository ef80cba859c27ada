// The views of response headers that requests hand out and record: the
// text map given to providers (lower-case names, last value wins, never
// redacted) and the redacted pair lists kept in records.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/header_map.hpp"
#include "core/recording/records.hpp"

namespace drelvo::transport {

// Response headers as received: names in the case the service sent them,
// raw value bytes, in order, all held in one buffer. Names are compared
// without regard to ASCII case and lower-cased where they are handed out.
class ResponseHeaders {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  ResponseHeaders() = default;
  ResponseHeaders(std::initializer_list<value_type> headers);

  void add(std::string_view name, std::string_view value);
  // Continues the last value with a space and `more` (a folded line).
  void continue_last(std::string_view more);
  void clear();

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  value_type operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    const std::string_view text(text_);
    return {text.substr(e.name_at, e.name_size), text.substr(e.value_at, e.value_size)};
  }
  // The first value of `name` (given in lower case).
  std::optional<std::string_view> find(std::string_view name) const;
  // The map of these headers over this buffer, taken as it is.
  core::HeaderMap into_map() &&;

  class const_iterator {
   public:
    const_iterator(const ResponseHeaders* owner, std::size_t at) : owner_(owner), at_(at) {}
    value_type operator*() const { return (*owner_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    const ResponseHeaders* owner_;
    std::size_t at_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }

 private:
  struct Entry {
    std::size_t name_at, name_size, value_at, value_size;
  };
  std::string text_;
  std::vector<Entry> entries_;
};

// `name` equals `lower` (given in lower case), ignoring ASCII case.
bool header_name_is(std::string_view name, std::string_view lower);
// Name to value text, for providers.
using HeaderMap = core::HeaderMap;

// The value when every byte is visible ASCII or a tab, else "".
std::string_view header_value_text(std::string_view raw);

// (name, "[REDACTED]") for a sensitive name, else the pair unchanged.
std::pair<std::string, std::string> redact_header_pair(std::string_view name, std::string_view value);

// The names a service's request id comes under, in order of preference.
inline constexpr std::string_view kRequestIdHeaders[] = {"x-request-id", "request-id", "x-amzn-requestid"};
// The request id of a response: the first of those names it has.
std::optional<std::string> request_id_of(const HeaderMap& headers);

// One entry per name (lower-cased) holding its last value's text; nothing redacted.
HeaderMap response_header_map(ResponseHeaders&& headers);
HeaderMap response_header_map(const ResponseHeaders& headers);
// One redacted pair per value, names in order of first appearance with the
// values of a repeated name together.
core::HeaderList response_header_pairs(const ResponseHeaders& headers);
// One redacted pair per map entry.
core::HeaderList collect_redacted_headers(const HeaderMap& map);
// The request headers as recorded: every pair, redacted, in order.
core::HeaderList redact_header_list(const core::HeaderList& headers);

}  // namespace drelvo::transport
