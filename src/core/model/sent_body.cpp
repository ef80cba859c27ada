#include "core/model/sent_body.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

std::shared_ptr<const std::string> SentBody::text() const {
  if (const auto* sent = std::get_if<std::shared_ptr<const std::string>>(&held_)) return *sent;
  if (const auto* value = std::get_if<Json>(&held_)) return std::make_shared<const std::string>(to_json_text(*value));
  return nullptr;
}

void write_json(JsonWriter& w, const SentBody& body) {
  if (const auto* sent = std::get_if<std::shared_ptr<const std::string>>(&body.held_)) {
    w.raw(**sent);
  } else if (const auto* value = std::get_if<Json>(&body.held_)) {
    w.value(*value);
  } else {
    w.null();
  }
}

}  // namespace drelvo::core
