// PartStream: the pull interface of a streamed answer. Each `next` gives
// the next item (a stream part, or an error after which the stream ends),
// or nothing at the end. Destroying the stream abandons the rest of the
// answer. Providers and combinators implement it; `ListPartStream` serves
// a fixed list of items.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

#include "core/model/core_error.hpp"
#include "core/model/stream_part.hpp"

namespace drelvo::core {

using StreamItem = std::variant<StreamPart, CoreError>;

// How many items are still to come: at least `first`, at most `second`
// when that is known.
using SizeHint = std::pair<std::size_t, std::optional<std::size_t>>;

// The hint of a stream that gives nothing more once it has `ended`, and
// cannot tell how much until then.
inline SizeHint size_hint_until(bool ended) { return ended ? SizeHint{0, 0} : SizeHint{0, std::nullopt}; }

class PartStream {
 public:
  virtual ~PartStream() = default;
  // Not called again before the previous call completed; may be called from
  // another thread than the one that created the stream.
  virtual boost::asio::awaitable<std::optional<StreamItem>> next() = 0;
  // A stream that cannot tell keeps this uninformative answer.
  virtual SizeHint size_hint() const { return {0, std::nullopt}; }
};

class ListPartStream final : public PartStream {
 public:
  ListPartStream() = default;
  explicit ListPartStream(std::deque<StreamItem> items) : items_(std::move(items)) {}

  void push(StreamItem item) { items_.push_back(std::move(item)); }
  boost::asio::awaitable<std::optional<StreamItem>> next() override;

 private:
  std::deque<StreamItem> items_;
};

}  // namespace drelvo::core
