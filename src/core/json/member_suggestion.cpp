#include "core/json/member_suggestion.hpp"

#include <algorithm>
#include <vector>

namespace drelvo::core {

namespace {

// Lower case without '_' and '-', so that maxOutputTokens meets max_output_tokens.
std::string folded(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '_' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Edits between the two names, a swap of neighbouring letters counting as
// one ("nmae" is one edit from "name").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> before(b.size() + 1), above(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    before.swap(above);
    above.swap(row);
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
  }
  return row[b.size()];
}

}  // namespace

MemberSuggestion::MemberSuggestion(std::string_view key) : key_(folded(key)) {}

void MemberSuggestion::consider(std::string_view name) {
  const std::string folded_name = folded(name);
  const std::size_t d = edit_distance(key_, folded_name);
  const std::size_t longer = std::max(key_.size(), folded_name.size());
  if (d * 5 > longer * 2 || d >= best_distance_) return;
  best_distance_ = d;
  best_.assign(name);
}

}  // namespace drelvo::core
