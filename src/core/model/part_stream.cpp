#include "core/model/part_stream.hpp"

namespace drelvo::core {

boost::asio::awaitable<std::optional<StreamItem>> ListPartStream::next() {
  if (items_.empty()) co_return std::nullopt;
  std::optional<StreamItem> item(std::move(items_.front()));
  items_.pop_front();
  co_return item;
}

}  // namespace drelvo::core
