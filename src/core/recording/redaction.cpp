#include "core/recording/redaction.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace drelvo::core {

bool is_sensitive_header(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "key" || lower == "cookie" || lower == "set-cookie" || lower == "x-amz-security-token") return true;
  for (std::string_view word : {"authorization", "api-key", "api_key", "apikey"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

Json redact_json_value(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = is_sensitive_header(it.key()) ? Json(kRedacted) : redact_json_value(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(redact_json_value(e));
    return out;
  }
  return value;
}

}  // namespace drelvo::core
