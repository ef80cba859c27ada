// Credentials known by their values: the credentials a call sent, found
// wherever they turn up again (a service's error that quotes the key), as
// written or in the escapes of JSON text, and replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/redaction/sensitive_names.hpp"
#include "core/text/text_span.hpp"

namespace drelvo::core {

// Credentials shorter than this are not looked for by value: they would
// match ordinary text. Names still redact them where they are sent.
inline constexpr std::size_t kMinCredentialBytes = 8;

// Adds `value` to the credentials to look for, unless it is too short or
// already there.
void add_credential(std::vector<std::string>& credentials, std::string_view value);
// Adds the credential of a header sent under a sensitive name: the part
// after an auth scheme ("Bearer sk-…" gives "sk-…"), else the whole value.
void add_header_credential(std::vector<std::string>& credentials, std::string_view value);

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

  // A part of a text that holds a credential.
  using Span = TextSpan;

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
