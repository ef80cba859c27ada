#include "core/redaction/sensitive_names.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "core/text/ascii.hpp"

namespace drelvo::core {
namespace {

constexpr std::string_view kCredentialWords[] = {
    "auth",   "authorization", "authentication", "token",  "secret",     "password",   "passwd",
    "key",    "apikey",        "signature",      "session", "cookie",    "credential", "credentials",
};
// One-word names such as "authtoken", "clientsecret" or "dbpassword".
constexpr std::string_view kCredentialEndings[] = {"token", "secret", "password"};
// A last word that makes the name one about a credential, not the
// credential: "session_id", "token_type", "auth_kind", "api_key_source".
constexpr std::string_view kAboutWords[] = {"id", "count", "type", "kind", "source", "scheme"};
// Words before a last "key" that make it the name of a member or of a
// cache entry, not a key to a service: "prompt_cache_key", and the
// profile's "stream_usage_key" and "max_tokens_key".
constexpr std::string_view kMemberKeyWords[] = {"cache", "usage", "tokens"};

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_credential_word(std::string_view word) {
  for (std::string_view w : kCredentialWords)
    if (word == w) return true;
  for (std::string_view e : kCredentialEndings)
    if (word.ends_with(e)) return true;
  return false;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_sensitive_lowered(std::string_view name, std::string_view lower) {
  // Credential words but a last "key", which the word before it may make no
  // credential.
  bool credential = false;
  std::string_view last;
  std::string_view before_last;
  std::size_t i = 0;
  while (i < name.size()) {
    if (!is_ascii_alnum(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < name.size() && is_ascii_alnum(name[end]) && !(is_lower(name[end - 1]) && is_upper(name[end]))) ++end;
    if (!last.empty()) credential = credential || is_credential_word(last);
    before_last = last;
    last = lower.substr(i, end - i);
    i = end;
  }
  if (is_one_of(last, kAboutWords)) return false;
  if (credential) return true;
  if (last == "key") return !is_one_of(before_last, kMemberKeyWords);
  return is_credential_word(last);
}

// Strings under a sensitive name; objects there are walked as usual.
bool redacts_under(const Json& value) {
  if (value.is_string()) return true;
  if (value.is_array()) return std::any_of(value.begin(), value.end(), [](const Json& e) { return redacts_under(e); });
  return value.is_object() && has_sensitive_key(value);
}

void redact_under_in_place(Json& value, std::string_view replacement) {
  if (value.is_string()) {
    value = Json(replacement);
  } else if (value.is_array()) {
    for (auto& e : value) redact_under_in_place(e, replacement);
  } else if (value.is_object()) {
    redact_json_in_place(value, replacement);
  }
}

}  // namespace

bool is_sensitive_header(std::string_view name) {
  // Every member name of every recorded body passes here: short names are
  // lowered on the stack.
  char buffer[64];
  std::string heap;
  std::string_view lower;
  if (name.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = ascii_lower(name[i]);
    lower = std::string_view(buffer, name.size());
  } else {
    heap = ascii_lower(name);
    lower = heap;
  }
  return is_sensitive_lowered(name, lower);
}

bool has_sensitive_key(const Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_sensitive_header(it.key()) ? redacts_under(it.value()) : has_sensitive_key(it.value())) return true;
    }
  } else if (value.is_array()) {
    for (const auto& e : value)
      if (has_sensitive_key(e)) return true;
  }
  return false;
}

void redact_json_in_place(Json& value, std::string_view replacement) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_sensitive_header(it.key())) {
        redact_under_in_place(it.value(), replacement);
      } else {
        redact_json_in_place(it.value(), replacement);
      }
    }
  } else if (value.is_array()) {
    for (auto& e : value) redact_json_in_place(e, replacement);
  }
}

Json redact_json_value(const Json& value, std::string_view replacement) {
  Json out = value;
  redact_json_in_place(out, replacement);
  return out;
}

bool is_sensitive_query_name(std::string_view name) {
  return is_sensitive_header(name) || ascii_lower(name) == "sig";
}

}  // namespace drelvo::core
