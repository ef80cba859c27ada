#include "core/recording/redaction.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/json/json_writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent_decode.hpp"

namespace drelvo::core {
namespace {

constexpr std::string_view kCredentialWords[] = {
    "auth",   "authorization", "authentication", "token",  "secret",     "password",   "passwd",
    "key",    "apikey",        "signature",      "session", "cookie",    "credential", "credentials",
};
// One-word names such as "authtoken", "clientsecret" or "dbpassword".
constexpr std::string_view kCredentialEndings[] = {"token", "secret", "password"};
// A last word that makes the name one about a credential, not the credential.
constexpr std::string_view kAboutWords[] = {"id", "count", "type"};

bool is_credential_word(std::string_view word) {
  for (std::string_view w : kCredentialWords)
    if (word == w) return true;
  for (std::string_view e : kCredentialEndings)
    if (word.ends_with(e)) return true;
  return false;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_sensitive_lowered(std::string_view name, std::string_view lower) {
  bool credential = false;
  std::string_view last;
  std::string_view before_last;
  std::size_t i = 0;
  while (i < name.size()) {
    if (!is_alnum(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < name.size() && is_alnum(name[end]) && !(is_lower(name[end - 1]) && is_upper(name[end]))) ++end;
    const std::string_view word = lower.substr(i, end - i);
    credential = credential || is_credential_word(word);
    before_last = last;
    last = word;
    i = end;
  }
  if (!credential) return false;
  for (std::string_view w : kAboutWords)
    if (last == w) return false;
  return !(last == "key" && before_last == "cache");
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

namespace {

// Where a URL holds secrets: the password of its user information (what
// follows the first ':' of the user information before the authority's
// last '@') and the values of its sensitive query parameters.
std::vector<std::pair<std::size_t, std::size_t>> url_secret_spans(std::string_view url) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t rest = 0;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      const std::size_t colon = url.substr(start, at).find(':');
      if (colon != std::string_view::npos) spans.emplace_back(start + colon + 1, start + at);
      rest = start + at;
    }
  }
  const std::size_t query = url.find('?', rest);
  if (query == std::string_view::npos) return spans;
  const std::size_t params_end = std::min(url.find('#', query), url.size());
  std::size_t pos = query + 1;
  while (pos <= params_end) {
    const std::size_t amp = std::min(url.find('&', pos), params_end);
    const std::string_view item = url.substr(pos, amp - pos);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && is_sensitive_query_name(item.substr(0, eq)))
      spans.emplace_back(pos + eq + 1, amp);
    pos = amp + 1;
  }
  return spans;
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::size_t copied = 0;
  for (const auto& [begin, end] : url_secret_spans(url)) {
    out.append(url.substr(copied, begin - copied)).append(kRedacted);
    copied = end;
  }
  return out.append(url.substr(copied));
}

void add_credential(std::vector<std::string>& credentials, std::string_view value) {
  if (value.size() < kMinCredentialBytes) return;
  if (std::find(credentials.begin(), credentials.end(), value) == credentials.end()) credentials.emplace_back(value);
}

void add_header_credential(std::vector<std::string>& credentials, std::string_view value) {
  // "Bearer …", "Basic …", "token …": a scheme word, one space, the credential.
  const std::size_t space = value.find(' ');
  const bool schemed = space != std::string_view::npos && space > 0 &&
                       std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(space),
                                   [](char c) { return is_alnum(c) || c == '-'; });
  add_credential(credentials, schemed ? value.substr(space + 1) : value);
}

void add_url_credentials(std::vector<std::string>& credentials, std::string_view url) {
  for (const auto& [begin, end] : url_secret_spans(url)) {
    const std::string_view value = url.substr(begin, end - begin);
    add_credential(credentials, value);
    if (value.find('%') != std::string_view::npos) add_credential(credentials, percent_decode(value));
  }
}

namespace {

std::string json_escaped(std::string_view text) {
  std::string quoted = to_json_text(Json(std::string(text)));
  return quoted.substr(1, quoted.size() - 2);
}

void add_form(std::vector<std::string>& forms, std::string form) {
  if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
}

void sort_longest_first(std::vector<std::string>& forms) {
  std::stable_sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

}  // namespace

CredentialMatcher::CredentialMatcher(const std::vector<std::string>& credentials, std::string_view replacement)
    : replacement_(replacement) {
  for (const std::string& credential : credentials) {
    if (credential.size() < kMinCredentialBytes) continue;
    add_form(forms_, credential);
    std::string escaped = json_escaped(credential);
    if (escaped.find('/') != std::string::npos) {
      std::string slashes;
      for (char c : escaped) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
      add_form(forms_, std::move(slashes));
    }
    add_form(forms_, std::move(escaped));
  }
  sort_longest_first(forms_);
  for (const std::string& form : forms_) add_form(json_forms_, json_escaped(form));
  sort_longest_first(json_forms_);
}

bool CredentialMatcher::found_in_json_text(std::string_view json_text) const {
  return std::any_of(json_forms_.begin(), json_forms_.end(),
                     [&](const std::string& form) { return json_text.find(form) != std::string_view::npos; });
}

bool CredentialMatcher::redact(std::string& text) const {
  bool changed = false;
  for (const std::string& form : forms_) {
    std::size_t pos = text.find(form);
    while (pos != std::string::npos) {
      text.replace(pos, form.size(), replacement_);
      changed = true;
      pos = text.find(form, pos + replacement_.size());
    }
  }
  return changed;
}

void CredentialMatcher::redact(Json& value) const {
  if (value.is_string()) {
    redact(value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (auto& e : value) redact(e);
  } else if (value.is_object()) {
    bool renamed = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = it.key();
      renamed = redact(key) || renamed;
      redact(it.value());
    }
    if (!renamed) return;
    // Member names are rare places for a key; the object is rebuilt in order.
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = it.key();
      redact(key);
      out[key] = std::move(it.value());
    }
    value = std::move(out);
  }
}

}  // namespace drelvo::core
