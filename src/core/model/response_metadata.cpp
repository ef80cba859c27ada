#include "core/model/response_metadata.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

enum Member : std::uint8_t { kId = 1, kTimestamp = 2, kModelId = 4, kHeaders = 8, kBody = 16 };

// The members of each form, in ResponseMetadataForm order.
constexpr std::uint8_t kForms[] = {
    kId | kTimestamp | kModelId,
    kTimestamp | kModelId | kHeaders,
    kTimestamp | kModelId | kHeaders | kBody,
    kId | kTimestamp | kModelId | kHeaders | kBody,
};

}  // namespace

void serialize_response_metadata(const ResponseMetadata& m, ResponseMetadataForm form, JsonWriter& w) {
  const std::uint8_t members = kForms[static_cast<std::size_t>(form)];
  w.begin_object();
  if (members & kId) w.member("id"_key, m.id, IfAbsent::Null);
  if (members & kTimestamp) w.member("timestamp"_key, m.timestamp, IfAbsent::Null);
  if (members & kModelId) w.member("model_id"_key, m.model_id, IfAbsent::Null);
  if (members & kHeaders) w.member("headers"_key, m.headers, IfAbsent::Null);
  if (members & kBody) w.member("body"_key, m.body, IfAbsent::Null);
  w.end_object();
}

}  // namespace drelvo::core
