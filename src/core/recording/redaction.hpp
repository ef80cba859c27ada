// Keeping credentials out of what is recorded and logged: by name (headers,
// JSON members and query parameters whose names say they hold one) and by
// value (the credentials a call sent, wherever they turn up again, as in a
// service's error that quotes the key).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Whether a header, JSON member or query parameter name names a credential.
// The name is cut into words at every character that is no ASCII letter or
// digit and where a lower-case letter is followed by an upper-case one
// ("X-Api-Key", "client_secret", "accessToken"). It names a credential when
// a word is auth, authorization, authentication, token, secret, password,
// passwd, key, apikey, signature, session, cookie, credential(s) or ends in
// token, secret or password ("authtoken"), unless it names something about a
// credential rather than one: its last word is id, count, type, kind, source
// or scheme ("session_id", "X-Amzn-Bedrock-Input-Token-Count", "auth_kind",
// "api_key_source"), or its last word "key" comes after cache, usage or
// tokens and names a member or a cache entry ("prompt_cache_key",
// "max_tokens_key"). Counts such as "max_tokens" and words such as
// "keywords" or "author" are no credentials.
bool is_sensitive_header(std::string_view name);

// A copy of `value` where every string under a sensitive name (also inside
// arrays under it) is `replacement`. Numbers, booleans and null stay (a
// "max_output_tokens" limit is no secret), and an object under a sensitive
// name is walked like any other, so that a tool's schema with a "password"
// property keeps its shape.
Json redact_json_value(const Json& value, std::string_view replacement = kRedacted);
// The same, changing `value` itself.
void redact_json_in_place(Json& value, std::string_view replacement = kRedacted);
// Whether redaction would change anything (a walk, no copy).
bool has_sensitive_key(const Json& value);

// A query parameter name that carries a key or a signature: a sensitive
// name or "sig".
bool is_sensitive_query_name(std::string_view name);

// The URL with the password of its user information and the value of every
// query parameter whose name is sensitive (Google's "key=", an Azure SAS
// "sig=") replaced by "[REDACTED]".
std::string redact_url(std::string_view url);

// Credentials shorter than this are not looked for by value: they would
// match ordinary text. Names still redact them where they are sent.
inline constexpr std::size_t kMinCredentialBytes = 8;

// Adds `value` to the credentials to look for, unless it is too short or
// already there.
void add_credential(std::vector<std::string>& credentials, std::string_view value);
// Adds the credential of a header sent under a sensitive name: the part
// after an auth scheme ("Bearer sk-…" gives "sk-…"), else the whole value.
void add_header_credential(std::vector<std::string>& credentials, std::string_view value);
// Adds a URL's password and the values of its sensitive query parameters,
// as written and percent-decoded.
void add_url_credentials(std::vector<std::string>& credentials, std::string_view url);

// Finds a call's credentials in recorded text and replaces each place that
// holds one with `replacement`, in time linear in the text. A credential is
// found in any mix of the forms its characters take in text or in JSON text
// (what a reader of the text, or of the text through one JSON decoding, would
// read as the credential):
//
//   form                     a character of the credential written as
//   as written               itself ("+", "/", a backslash as one byte)
//   \u escape, either case   "\u002B", "\u002b"; beyond U+FFFF a surrogate pair
//   short escape             "\/", "\"", "\\", "\n" and the other control escapes
//
// (so a key a .NET service echoes with "+" as "\u002B", or one written wholly
// in \u escapes, is found). Places that overlap become one replacement.
class CredentialMatcher {
 public:
  explicit CredentialMatcher(const std::vector<std::string>& credentials, std::string_view replacement = kRedacted);

  // A part of a text that holds a credential, as byte offsets.
  struct Span {
    std::size_t begin;
    std::size_t end;
  };

  bool empty() const { return patterns_.empty(); }
  const std::string& replacement() const { return replacement_; }
  // Whether `text` holds a credential in any of the forms above.
  bool found(std::string_view text) const;
  // Whether one of the strings (or member names) of the JSON text `json_text`
  // holds a credential: a quick test before `redact` of the parsed text.
  bool found_in_json_text(std::string_view json_text) const;
  // Appends to `out` the places of `text` that hold a credential, in no
  // order. When `cut` is set the text was cut short, so a credential's
  // beginning at its end counts as a place too: what is kept of a text cut
  // through a key gives away none of it.
  void find(std::string_view text, bool cut, std::vector<Span>& out) const;
  // True when something changed; `cut` as for `find`.
  bool redact(std::string& text, bool cut = false) const;
  // Every string and member name of `value`.
  void redact(Json& value) const;

  struct Pattern {
    std::string bytes;
    std::vector<std::uint32_t> fallback;  // longest proper border of each prefix
  };

 private:
  std::vector<Pattern> patterns_;
  std::size_t longest_ = 0;
  std::string replacement_;
};

// Sorts `spans` and makes overlapping ones one.
void merge_spans(std::vector<CredentialMatcher::Span>& spans);
// `spans` (which it merges) replaced in `text` by `replacement`;
// false when there are none.
bool replace_spans(std::string& text, std::vector<CredentialMatcher::Span>& spans, std::string_view replacement);

// `text` redacted and then cut to at most `limit` bytes on a character
// boundary, never through a replacement; `cut` says the text is already
// the beginning of a longer one. True when it was cut here or before.
bool redact_then_cut(std::string& text, const CredentialMatcher& matcher, std::size_t limit, bool cut);

}  // namespace drelvo::core
