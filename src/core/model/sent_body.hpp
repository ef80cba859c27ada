// SentBody: the body of the request behind a model's answer, as a result
// reports it. A provider hands over either the value it built or, when it
// kept them, the bytes it sent; readers need not know which.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonWriter;

class SentBody {
 public:
  SentBody() = default;
  SentBody(std::nullopt_t) {}
  SentBody(Json value) : held_(std::move(value)) {}
  // The text as it was sent: compact JSON. A null pointer is no body.
  SentBody(std::shared_ptr<const std::string> sent) {
    if (sent) held_ = std::move(sent);
  }

  bool has_value() const { return held_.index() != 0; }
  explicit operator bool() const { return has_value(); }
  // The compact JSON text: the bytes sent, or the value written out. Null
  // when there is no body.
  std::shared_ptr<const std::string> text() const;

 private:
  friend void write_json(JsonWriter& w, const SentBody& body);

  std::variant<std::monostate, Json, std::shared_ptr<const std::string>> held_;
};

// The text, or null when there is no body.
void write_json(JsonWriter& w, const SentBody& body);

}  // namespace drelvo::core
